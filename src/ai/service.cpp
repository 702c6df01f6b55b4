/*
 * Sends anonymised prompts to a chat API and turns the reply into SQL and an explanation, and also
 * transcribes audio. Suggest maps the schema, database and user texts to other names, builds the
 * prompts, calls Chat and maps the reply back. Chat sends the request to the Anthropic endpoint
 * when the provider is "anthropic" and to the OpenAI-style endpoint for any other provider. Each
 * call goes through Endpoint, which checks the URL, and Send, which posts it, all inside Masked so
 * that no error text carries the API key. Replies are decoded leniently: null or missing fields
 * read as absent, and a field of the wrong type fails.
 */
#include "ai/service.h"

#include <string_view>

#include "base/error.h"
#include "base/http_client.h"
#include "base/mask.h"
#include "base/text.h"

namespace ostrel::ai {
namespace {

// Used whenever the caller passes an empty model name.
constexpr const char* kDefaultOpenAIModel = "gpt-4o-mini";
constexpr const char* kDefaultAnthropicModel = "claude-sonnet-4-6";

// Runs fn, rethrowing its failure with the key masked, so that no error
// text carries it or a long piece of it (a service may echo the key it
// refused, whole or but for a character).
template <typename Fn>
auto Masked(const std::string& key, Fn&& fn) -> decltype(fn()) {
  // The wrapper covers everything fn throws, so URL, HTTP and decoding errors are masked alike.
  try {
    return fn();
  } catch (const Error& e) {
    // An Error keeps its kind, so checks with Is still work above this wrapper.
    throw Error(MaskKey(e.what(), key), e.kind());
  } catch (const std::exception& e) {
    // Other exceptions become plain Errors and lose their type.
    throw Error(MaskKey(e.what(), key));
  }
}

// The base address plus path, refused before anything is sent unless it
// is https, or plain http to 127.0.0.1.
std::string Endpoint(const std::string& base, const char* path) {
  // The path is appended as is, so a base URL that ends in "/" gives a double slash.
  std::string url = base + path;
  try {
    http::CheckUrl(url);
    // The scheme and host checks apply only to plain http; any other scheme accepted by CheckUrl
    // passes, with any host.
    if (http::ParseUrl(url).scheme == "http" && http::ParseUrl(url).host != "127.0.0.1") {
      throw Error("plain http is allowed only to 127.0.0.1: " + http::ParseUrl(url).host);
    }
  } catch (const std::exception& e) {
    // All failures here, including the http rule above, are reported under one prefix.
    throw Wrap("failed to create request", e);
  }
  return url;
}

// Posts with the service's reply size cap, so an oversized reply fails instead of being read
// whole.
http::Response Send(const Context& ctx, const std::string& url, const http::Headers& headers,
                    const std::string& body, std::chrono::milliseconds timeout) {
  try {
    return http::Post(ctx, url, headers, body, {timeout, Service::kMaxReply});
  } catch (const Error& e) {
    // An oversized reply gets a fixed message that carries no text from the lower layer.
    if (e.Is(ErrorKind::kTooLarge)) throw Error("API request failed: response too large");
    throw Wrap("API request failed", e);
  } catch (const std::exception& e) {
    throw Wrap("API request failed", e);
  }
}

// The reply as a JSON object: null reads as an empty object, anything else
// that is not an object fails.
Json DecodeObject(const std::string& body) {
  try {
    Json reply = ParseJson(body);
    // A body of "null" reads as an empty object. The callers then find no "choices" or "content"
    // and report "no response from AI".
    if (reply.is_null()) return Json::object();
    if (!reply.is_object()) throw Error("expected a JSON object");
    return reply;
  } catch (const std::exception& e) {
    throw Wrap("failed to decode response", e);
  }
}

// A field of an object: missing or null reads as absent; a value of another
// type than wanted fails the decoding.
const Json* Field(const Json& object, const char* key, Json::value_t type) {
  // Non-objects, such as a null array element, simply have no fields, so callers can pass them
  // without checking first.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // A JSON null counts as absent, like a missing key, so it never reaches the type check.
  if (it == object.end() || it->is_null()) return nullptr;
  // The type must match exactly. For example, a number where a string is wanted fails, with the
  // key named in the message.
  if (it->type() != type) {
    throw Error(std::string("failed to decode response: unexpected type of \"") + key + "\"");
  }
  return &*it;
}

// An absent or null field reads as an empty string, and a value that is not a string fails.
std::string Text(const Json& object, const char* key) {
  const Json* v = Field(object, key, Json::value_t::string);
  return v ? v->get<std::string>() : "";
}

// The message of the reply's error object, when it has one.
const Json* ErrorObject(const Json& reply) { return Field(reply, "error", Json::value_t::object); }

// A quoted value of a part's header, with quotes, backslashes and line
// breaks escaped.
std::string Quoted(const std::string& value) {
  // Quotes and backslashes are escaped with a backslash. Carriage returns and line feeds become
  // %0D and %0A so a file name cannot end the header line.
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// Both base URLs are stored and checked by Endpoint on every call, not here.
Service::Service(std::chrono::milliseconds http_timeout, std::string openai_url,
                 std::string anthropic_url, Random random)
    : http_timeout_(http_timeout),
      openai_url_(std::move(openai_url)),
      anthropic_url_(std::move(anthropic_url)),
      random_(std::move(random)) {}

std::pair<std::string, std::string> Service::CallOpenAI(const Context& ctx,
                                                        const std::string& api_key,
                                                        const std::string& model,
                                                        const std::string& system_prompt,
                                                        const std::string& user_text) const {
  // Decoding order: an error object in the body wins over any "choices"; then the first choice's
  // message content is split.
  return Masked(api_key, [&] {
    // The system prompt goes as the first message, followed by the user text.
    Json request = {{"model", model.empty() ? kDefaultOpenAIModel : model},
                    {"messages", Json::array({{{"role", "system"}, {"content", system_prompt}},
                                              {{"role", "user"}, {"content", user_text}}})}};
    std::string url = Endpoint(openai_url_, "/v1/chat/completions");
    http::Response reply = Send(
        ctx, url, {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key}},
        DumpJson(request), http_timeout_);
    Json body = DecodeObject(reply.body);
    if (const Json* error = ErrorObject(body)) {
      throw Error("OpenAI error: " + Text(*error, "message"));
    }
    const Json* choices = Field(body, "choices", Json::value_t::array);
    // An empty or missing choices array is a failure, not an empty answer.
    if (!choices || choices->empty()) throw Error("no response from AI");
    const Json& first = choices->front();
    // A null first choice is allowed and gives an empty reply, because Field below returns null
    // for it.
    if (!first.is_object() && !first.is_null()) {
      throw Error("failed to decode response: unexpected type of \"choices\"");
    }
    // A missing message or content gives an empty SQL and explanation rather than an error.
    const Json* message = Field(first, "message", Json::value_t::object);
    return SplitReply(message ? Text(*message, "content") : "");
  });
}

// Same decoding flow as CallOpenAI, except that the system prompt is a top-level field and the
// reply text sits in the first content block.
std::pair<std::string, std::string> Service::CallAnthropic(const Context& ctx,
                                                           const std::string& api_key,
                                                           const std::string& model,
                                                           const std::string& system_prompt,
                                                           const std::string& user_text) const {
  return Masked(api_key, [&] {
    // max_tokens is required by this API and caps the reply length.
    Json request = {{"model", model.empty() ? kDefaultAnthropicModel : model},
                    {"max_tokens", 2048},
                    {"system", system_prompt},
                    {"messages", Json::array({{{"role", "user"}, {"content", user_text}}})}};
    std::string url = Endpoint(anthropic_url_, "/v1/messages");
    http::Response reply = Send(ctx, url,
                                {{"Content-Type", "application/json"},
                                 {"x-api-key", api_key},
                                 {"anthropic-version", "2023-06-01"}},
                                DumpJson(request), http_timeout_);
    Json body = DecodeObject(reply.body);
    if (const Json* error = ErrorObject(body)) {
      throw Error("Anthropic error: " + Text(*error, "message"));
    }
    const Json* content = Field(body, "content", Json::value_t::array);
    if (!content || content->empty()) throw Error("no response from AI");
    // Only the first content block is read; any blocks after it are ignored.
    const Json& first = content->front();
    if (!first.is_object() && !first.is_null()) {
      throw Error("failed to decode response: unexpected type of \"content\"");
    }
    return SplitReply(Text(first, "text"));
  });
}

std::pair<std::string, std::string> Service::Chat(const Context& ctx, const std::string& api_key,
                                                  const std::string& provider,
                                                  const std::string& model,
                                                  const std::string& system_prompt,
                                                  const std::string& user_text) const {
  // The provider is matched exactly; any other value, including empty, goes to the OpenAI-style
  // call.
  if (provider == "anthropic") return CallAnthropic(ctx, api_key, model, system_prompt, user_text);
  return CallOpenAI(ctx, api_key, model, system_prompt, user_text);
}

Response Service::Suggest(const Context& ctx, const std::string& api_key,
                          const std::string& provider, const std::string& model,
                          const Request& request) const {
  // The key is checked before names are built or anything is sent.
  if (api_key.empty()) throw Error("AI API key is not configured");
  // A new name map is built for each request, so names are consistent within one request and its
  // reply.
  ObfuscationMap names =
      ObfuscationMap::BuildObfuscation(request.schema, request.database, random_);
  // The prompts receive only the mapped database name, schema and texts.
  std::string system_prompt = BuildSystemPrompt(request.mode, request.driver_type, names.db_fake(),
                                                names.ObfuscateSchema(request.schema));
  std::string user_text =
      BuildUserText(request.mode, names.ObfuscateText(request.prompt),
                    names.ObfuscateText(request.query), names.ObfuscateText(request.error));
  // Both reply parts are mapped back to the real names before they are returned.
  auto [sql, explanation] = Chat(ctx, api_key, provider, model, system_prompt, user_text);
  // In "explain" the prose usually carries no marker, so SplitReply puts it in the SQL part; it is
  // taken from there when the explanation is empty.
  if (request.mode == "explain") {
    return {"", names.DeobfuscateSQL(explanation.empty() ? sql : explanation)};
  }
  return {names.DeobfuscateSQL(sql), names.DeobfuscateSQL(explanation)};
}

// Here the diff entries and counts are sent without renaming names.
std::string Service::SummariseDiff(const Context& ctx, const std::string& api_key,
                                   const std::string& provider, const std::string& model,
                                   const std::vector<DiffEntry>& entries,
                                   const std::vector<TableCountSummary>& counts) const {
  if (api_key.empty()) throw Error("AI API key is not configured");
  auto [sql, explanation] =
      Chat(ctx, api_key, provider, model, kSummarySystemPrompt, BuildSummaryText(entries, counts));
  // A summary usually has no marker, so the whole reply arrives as the SQL part and is returned
  // from there.
  return explanation.empty() ? sql : explanation;
}

std::string Service::TranscribeAudio(const Context& ctx, const std::string& api_key,
                                     const std::string& audio, const std::string& file_name) const {
  if (api_key.empty()) throw Error("AI API key is not configured");
  // The status and body of a failed reply go into the error text, so the masking here also covers
  // a body that repeats the key.
  return Masked(api_key, [&] {
    // A boundary that occurs nowhere in the audio.
    static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string boundary;
    // After 16 boundaries that all occur in the audio, the call fails rather than sending a body
    // that could be split wrongly.
    for (int tries = 0;; ++tries) {
      if (tries == 16) throw Error("failed to create form file: no boundary outside the audio");
      boundary.clear();
      // Each of the 32 characters is drawn from the 36 letters and digits; sizeof minus one leaves
      // out the terminating NUL.
      for (int i = 0; i < 32; ++i) boundary += kAlphabet[random_(sizeof kAlphabet - 1)];
      // Only the audio is searched for the boundary, which is enough because the other parts are
      // fixed text and the quoted file name.
      if (audio.find(boundary) == std::string::npos) break;
    }
    std::string body;
    // The extra 512 bytes cover the part headers so that appending them usually needs no
    // reallocation.
    body.reserve(audio.size() + 512);
    auto part = [&](const std::string& disposition) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n";
    };
    // The file part comes first, with its raw bytes under an octet-stream type and a CRLF before
    // the next boundary.
    part("name=\"file\"; filename=" + Quoted(file_name));
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += audio;
    body += "\r\n";
    part("name=\"model\"");
    body += "\r\nwhisper-1\r\n";
    part("name=\"language\"");
    // The closing boundary carries the trailing "--" and ends the form.
    body += "\r\nen\r\n--" + boundary + "--\r\n";

    std::string url = Endpoint(openai_url_, "/v1/audio/transcriptions");
    http::Response reply = Send(ctx, url,
                                {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                                 {"Authorization", "Bearer " + api_key}},
                                body, http_timeout_);
    // Unlike the chat calls, any status other than 200 fails here, with the status and raw body in
    // the message.
    if (reply.status != 200) {
      throw Error("Whisper API error (" + std::to_string(reply.status) + "): " + reply.body);
    }
    // A 200 reply can still carry an error object, which is checked before the text.
    Json decoded = DecodeObject(reply.body);
    if (const Json* error = ErrorObject(decoded)) {
      throw Error("Whisper error: " + Text(*error, "message"));
    }
    // A missing text field gives an empty transcription rather than an error.
    return std::string(Trim(Text(decoded, "text")));
  });
}

}  // namespace ostrel::ai
