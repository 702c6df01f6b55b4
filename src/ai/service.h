// ai::Service — the AI assistant's client for the OpenAI and Anthropic
// services: query help in six modes (Suggest), the comparison summary
// (SummariseDiff) and speech to text (TranscribeAudio).
//
// Every call is one POST through the HTTP client (base/http_client.h),
// bounded by the service's time-out for the whole exchange and by the
// caller's Context, with the reply capped at 8 MiB. TLS is always verified
// and redirects are not followed (a 3xx is the reply). A base address must
// be https, or http to 127.0.0.1 only; another is refused before anything
// is sent. The key travels only in its header: no error text holds it.
// Safe for concurrent use; it keeps no state between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ai/anonymise.h"
#include "ai/prompts.h"
#include "base/context.h"

namespace ostrel::ai {

class Service {
 public:
  static constexpr size_t kMaxReply = 8 << 20;

  // openai_url and anthropic_url are the services' base addresses (scheme
  // and host, e.g. "https://api.openai.com"); random draws the database
  // placeholders and the multipart boundaries.
  Service(std::chrono::milliseconds http_timeout, std::string openai_url, std::string anthropic_url,
          Random random = SystemRandom());
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::chrono::milliseconds http_timeout() const { return http_timeout_; }

  // Answers one request of the AI panel: the schema and texts anonymised,
  // the mode's prompts sent to the provider ("anthropic", else OpenAI; an
  // empty model takes the provider's default), the reply's SQL and
  // explanation returned with the real names restored. In mode "explain"
  // the query is empty and the explanation is the prose. Throws
  // Error("AI API key is not configured") for an empty key, or the
  // provider call's error.
  Response Suggest(const Context& ctx, const std::string& api_key, const std::string& provider,
                   const std::string& model, const Request& request) const;

  // The changelog of a comparison whose names are already placeholders:
  // the reply's explanation part, or the whole reply without the marker.
  // Throws as Suggest does.
  std::string SummariseDiff(const Context& ctx, const std::string& api_key,
                            const std::string& provider, const std::string& model,
                            const std::vector<DiffEntry>& entries,
                            const std::vector<TableCountSummary>& counts) const;

  // The transcript of an audio clip (OpenAI "whisper-1", English), trimmed.
  // Throws Error("AI API key is not configured"), "failed to create
  // request: …" (a refused address), "API request failed: …" (no reply in
  // time, connection or TLS failure, cancelled; "API request failed:
  // response too large" over the cap), "failed to decode response: …",
  // "Whisper error: <message>" or, for a status other than 200, "Whisper
  // API error (<status>): <body>".
  std::string TranscribeAudio(const Context& ctx, const std::string& api_key,
                              const std::string& audio, const std::string& file_name) const;

  // One chat exchange: returns the reply split into (SQL part, explanation
  // part). Throws "failed to create request: …", "API request failed: …",
  // "failed to decode response: …" (not a JSON object, or a field of the
  // wrong type), "OpenAI error: <message>" / "Anthropic error: <message>"
  // for an error object whatever the status, or "no response from AI" when
  // the reply holds no choice / no content element. Missing or null fields
  // read as empty.
  std::pair<std::string, std::string> CallOpenAI(const Context& ctx, const std::string& api_key,
                                                 const std::string& model,
                                                 const std::string& system_prompt,
                                                 const std::string& user_text) const;
  std::pair<std::string, std::string> CallAnthropic(const Context& ctx, const std::string& api_key,
                                                    const std::string& model,
                                                    const std::string& system_prompt,
                                                    const std::string& user_text) const;

 private:
  std::pair<std::string, std::string> Chat(const Context& ctx, const std::string& api_key,
                                           const std::string& provider, const std::string& model,
                                           const std::string& system_prompt,
                                           const std::string& user_text) const;

  std::chrono::milliseconds http_timeout_;
  std::string openai_url_;
  std::string anthropic_url_;
  Random random_;
};

}  // namespace ostrel::ai
