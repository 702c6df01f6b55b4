#include "app/menu.h"

#include "base/build_info.h"

namespace ostrel::app {
namespace {

MenuItem Separator() {
  MenuItem m;
  m.kind = MenuItem::Kind::kSeparator;
  return m;
}

MenuItem Emit(std::string label, std::string event, std::string accelerator = "",
              Json payload = Json::array()) {
  MenuItem m;
  m.label = std::move(label);
  m.accelerator = std::move(accelerator);
  m.action = MenuAction::kEmit;
  m.event = std::move(event);
  m.payload = std::move(payload);
  return m;
}

MenuItem Act(std::string label, MenuAction action, std::string accelerator = "") {
  MenuItem m;
  m.label = std::move(label);
  m.accelerator = std::move(accelerator);
  m.action = action;
  return m;
}

MenuItem Submenu(std::string label, std::vector<MenuItem> items) {
  MenuItem m;
  m.kind = MenuItem::Kind::kSubmenu;
  m.label = std::move(label);
  m.items = std::move(items);
  return m;
}

}  // namespace

const std::vector<LangEntry>& Languages() {
  static const std::vector<LangEntry> entries = {
      {"en", "English"},       {"zh", "中文"},       {"ja", "日本語"},
      {"ko", "한국어"},        {"es", "Español"},    {"fr", "Français"},
      {"de", "Deutsch"},       {"pt", "Português"},  {"ru", "Русский"},
      {"pl", "Polski"},        {"nl", "Nederlands"}, {"sv", "Svenska"},
      {"no", "Norsk"},         {"fi", "Suomi"},      {"vi", "Tiếng Việt"},
      {"th", "ภาษาไทย"},       {"hi", "हिन्दी"},      {"id", "Bahasa Indonesia"},
      {"ms", "Bahasa Melayu"}, {"lo", "ລາວ"},        {"mn", "Монгол"},
      {"km", "ខ្មែរ"},
  };
  return entries;
}

std::vector<MenuItem> BuildMenu() {
  std::vector<MenuItem> languages;
  for (const auto& lang : Languages()) {
    languages.push_back(Emit(lang.label, "menu:language", "", Json::array({lang.code})));
  }
  MenuItem edit;
  edit.kind = MenuItem::Kind::kEditRole;

  return {
      Submenu("OstrelDB", {Act("About OstrelDB", MenuAction::kAbout)}),
      Submenu("File",
              {
                  Emit("New Connection", "menu:new-connection", "Ctrl+N"),
                  Emit("New Query Tab", "menu:new-tab", "Ctrl+T"),
                  Emit("Close Tab", "menu:close-tab", "Ctrl+W"),
                  Separator(),
                  Emit("Import…", "menu:import"),
                  Emit("Export…", "menu:export"),
                  Separator(),
                  Emit("Preferences…", "menu:settings", "Ctrl+,"),
                  Separator(),
                  Act("Quit OstrelDB", MenuAction::kQuit, "Ctrl+Q"),
              }),
      edit,
      Submenu("View",
              {
                  Emit("Toggle Sidebar", "menu:toggle-sidebar", "Ctrl+B"),
                  Separator(),
                  Emit("Zoom In", "menu:zoom-in", "Ctrl+="),
                  Emit("Zoom Out", "menu:zoom-out", "Ctrl+-"),
                  Emit("Reset Zoom", "menu:zoom-reset", "Ctrl+0"),
                  Separator(),
                  Submenu("Theme",
                          {
                              Emit("Light", "menu:theme", "", Json::array({"light"})),
                              Emit("Dark", "menu:theme", "", Json::array({"dark"})),
                          }),
                  Submenu("Language", std::move(languages)),
              }),
      Submenu("Connection",
              {
                  Emit("Connect", "menu:connect"),
                  Emit("Disconnect", "menu:disconnect"),
                  Separator(),
                  Emit("Reconnect", "menu:reconnect"),
              }),
      Submenu("Tools",
              {
                  Emit("Query History", "menu:history", "Ctrl+H"),
                  Emit("Saved Queries", "menu:saved-queries"),
                  Separator(),
                  Emit("Sync Database", "menu:sync"),
                  Separator(),
                  Emit("AI Assistant", "menu:ai", "Ctrl+I"),
              }),
      Submenu("Help",
              {
                  Act("Documentation", MenuAction::kDocumentation),
                  Separator(),
                  Emit("Report a Bug", "menu:report-bug"),
                  Act("Check for Updates…", MenuAction::kCheckForUpdates),
              }),
  };
}

std::string AboutMessage(const std::string& version) {
  return "A fast, modern database client with AI.\n\nVersion " +
         (version.empty() ? "dev" : version);
}

void RunMenuAction(App& app, Shell& shell, const MenuItem& item) {
  switch (item.action) {
    case MenuAction::kEmit:
      shell.Emit(item.event, item.payload);
      break;
    case MenuAction::kAbout:
      shell.MessageDialog("OstrelDB", AboutMessage(app.version()));
      break;
    case MenuAction::kCheckForUpdates: {
      std::string message;
      try {
        message = app.CheckForUpdatesMessage();
      } catch (const std::exception& e) {
        message = std::string("The update check failed: ") + e.what();
      }
      shell.MessageDialog("Check for Updates", message);
    }
      shell.Emit("beta:status-updated", Json::array());
      break;
    case MenuAction::kDocumentation:
      shell.OpenURL(build::DocsUrl());
      break;
    case MenuAction::kQuit:
    case MenuAction::kNone:
      break;
  }
}

}  // namespace ostrel::app
