// The AI assistant's bound operations: the settings gate, the schema read
// from the live connection, and the comparison summary's placeholders.
#include "ai/anonymise.h"
#include "app/app.h"
#include "base/base64.h"
#include "base/error.h"

namespace ostrel::app {
namespace {

// Settings read for one AI call; provider and model may be empty, since only the enable flag and
// the key are checked.
struct AiSettings {
  std::string key;
  std::string provider;
  std::string model;
};

// Throws unless "aiEnabled" is exactly "true" and a non-empty key is stored; each operation below
// calls this before touching connections or input data.
AiSettings ReadAiSettings(settings::Service& settings) {
  if (settings.Get("aiEnabled") != "true") {
    throw Error("AI is not enabled — turn it on in Settings");
  }
  AiSettings s{settings.Get("aiApiKey"), "", ""};
  if (s.key.empty()) throw Error("AI API key is not configured — add it in Settings");
  s.provider = settings.Get("aiProvider");
  s.model = settings.Get("aiModel");
  return s;
}

}  // namespace

ai::Response App::AIQuery(const std::string& connection_id, const std::string& database,
                          const std::string& prompt, const std::string& query,
                          const std::string& error_text, const std::string& mode) {
  Call call(*this);
  AiSettings s = ReadAiSettings(*settings_);
  // The manager's own "connection not found: <id>" passes as it is.
  driver::Connection saved = conn_mgr_->Get(connection_id);
  auto drv = conn_mgr_->GetDriver(connection_id);
  // A saved connection with no live driver fails here with a not-connected error.
  if (!drv) throw Error("not connected", ErrorKind::kNotConnected);

  std::vector<driver::Table> tables;
  try {
    // Failing to list tables aborts the whole request, wrapped with context.
    tables = drv->Tables(ctx_, database);
  } catch (const std::exception& e) {
    throw Wrap("failed to load tables", e);
  }
  // The schema starts empty and is filled table by table below.
  ai::Request request{prompt, query, error_text, saved.type, database, {}, mode};
  for (const auto& table : tables) {
    driver::TableStructure structure;
    try {
      structure = drv->TableStructure(ctx_, database, table.name);
    } catch (const std::exception&) {
      // Unlike the table list, one table's failure only drops that table from the schema.
      continue;  // a table that cannot be read is left out
    }
    ai::SchemaTable entry{table.name, {}};
    // When no column list is returned, the table is still sent with zero columns.
    if (structure.columns) {
      for (const auto& column : *structure.columns) {
        entry.columns.push_back({column.name, column.type});
      }
    }
    request.schema.push_back(std::move(entry));
  }
  return ai_->Suggest(ctx_, s.key, s.provider, s.model, request);
}

std::string App::TranscribeAudio(const std::string& base64_audio) {
  Call call(*this);
  AiSettings s = ReadAiSettings(*settings_);
  // Only "anthropic" is rejected; any other provider value, including empty, goes on to
  // transcription with the stored key.
  if (s.provider == "anthropic") {
    throw Error(
        "Voice transcription requires an OpenAI API key — switch provider to OpenAI in Settings");
  }
  std::string audio;
  try {
    audio = Base64Decode(base64_audio);
  } catch (const std::exception& e) {
    throw Wrap("invalid audio data", e);
  }
  // The file name is fixed whatever the decoded bytes contain.
  return ai_->TranscribeAudio(ctx_, s.key, audio, "recording.webm");
}

std::string App::AISummariseDiff(
    const std::optional<std::vector<ai::DiffEntry>>& structure_diffs,
    const std::optional<std::vector<ai::TableCountSummary>>& data_summary) {
  Call call(*this);
  AiSettings s = ReadAiSettings(*settings_);
  // An absent list becomes empty, so both lists are always passed on.
  std::vector<ai::DiffEntry> entries = structure_diffs.value_or(std::vector<ai::DiffEntry>{});
  std::vector<ai::TableCountSummary> counts =
      data_summary.value_or(std::vector<ai::TableCountSummary>{});
  auto names = ai::DiffPlaceholders::Anonymise(entries, counts);
  // The reply is passed through the same placeholder object built from these lists, so its
  // placeholders map back to the real names.
  return names.Restore(ai_->SummariseDiff(ctx_, s.key, s.provider, s.model, entries, counts));
}

}  // namespace ostrel::app
