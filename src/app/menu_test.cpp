#include "app/menu.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/recording_shell.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

// One line per entry: indentation, label, accelerator, and what it does.
void Render(const std::vector<MenuItem>& items, int depth, std::string& out) {
  for (const auto& item : items) {
    out += std::string(depth * 2, ' ');
    switch (item.kind) {
      case MenuItem::Kind::kSeparator:
        out += "---\n";
        continue;
      case MenuItem::Kind::kEditRole:
        out += "[edit role]\n";
        continue;
      case MenuItem::Kind::kSubmenu:
        out += item.label + " >\n";
        Render(item.items, depth + 1, out);
        continue;
      case MenuItem::Kind::kItem:
        break;
    }
    out += item.label;
    if (!item.accelerator.empty()) out += " [" + item.accelerator + "]";
    switch (item.action) {
      case MenuAction::kEmit:
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // on a literal + a temporary string.
        out += " -> " + item.event;
        if (!item.payload.empty()) {
          out += ' ';
          out += item.payload.dump();
        }
        break;
      case MenuAction::kAbout:
        out += " -> about";
        break;
      case MenuAction::kCheckForUpdates:
        out += " -> check-updates";
        break;
      case MenuAction::kQuit:
        out += " -> quit";
        break;
      case MenuAction::kDocumentation:
        out += " -> docs";
        break;
      case MenuAction::kNone:
        out += " -> nothing";
        break;
    }
    out += "\n";
  }
}

TEST(Menu, EveryLabelSeparatorAndAcceleratorByteForByte) {
  std::string got;
  Render(BuildMenu(), 0, got);
  const std::string want =
      "OstrelDB >\n"
      "  About OstrelDB -> about\n"
      "File >\n"
      "  New Connection [Ctrl+N] -> menu:new-connection\n"
      "  New Query Tab [Ctrl+T] -> menu:new-tab\n"
      "  Close Tab [Ctrl+W] -> menu:close-tab\n"
      "  ---\n"
      "  Import\u2026 -> menu:import\n"
      "  Export\u2026 -> menu:export\n"
      "  ---\n"
      "  Preferences\u2026 [Ctrl+,] -> menu:settings\n"
      "  ---\n"
      "  Quit OstrelDB [Ctrl+Q] -> quit\n"
      "[edit role]\n"
      "View >\n"
      "  Toggle Sidebar [Ctrl+B] -> menu:toggle-sidebar\n"
      "  ---\n"
      "  Zoom In [Ctrl+=] -> menu:zoom-in\n"
      "  Zoom Out [Ctrl+-] -> menu:zoom-out\n"
      "  Reset Zoom [Ctrl+0] -> menu:zoom-reset\n"
      "  ---\n"
      "  Theme >\n"
      "    Light -> menu:theme [\"light\"]\n"
      "    Dark -> menu:theme [\"dark\"]\n"
      "  Language >\n"
      "    English -> menu:language [\"en\"]\n"
      "    \u4e2d\u6587 -> menu:language [\"zh\"]\n"
      "    \u65e5\u672c\u8a9e -> menu:language [\"ja\"]\n"
      "    \ud55c\uad6d\uc5b4 -> menu:language [\"ko\"]\n"
      "    Espa\u00f1ol -> menu:language [\"es\"]\n"
      "    Fran\u00e7ais -> menu:language [\"fr\"]\n"
      "    Deutsch -> menu:language [\"de\"]\n"
      "    Portugu\u00eas -> menu:language [\"pt\"]\n"
      "    \u0420\u0443\u0441\u0441\u043a\u0438\u0439 -> menu:language [\"ru\"]\n"
      "    Polski -> menu:language [\"pl\"]\n"
      "    Nederlands -> menu:language [\"nl\"]\n"
      "    Svenska -> menu:language [\"sv\"]\n"
      "    Norsk -> menu:language [\"no\"]\n"
      "    Suomi -> menu:language [\"fi\"]\n"
      "    Ti\u1ebfng Vi\u1ec7t -> menu:language [\"vi\"]\n"
      "    \u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22 -> menu:language [\"th\"]\n"
      "    \u0939\u093f\u0928\u094d\u0926\u0940 -> menu:language [\"hi\"]\n"
      "    Bahasa Indonesia -> menu:language [\"id\"]\n"
      "    Bahasa Melayu -> menu:language [\"ms\"]\n"
      "    \u0ea5\u0eb2\u0ea7 -> menu:language [\"lo\"]\n"
      "    \u041c\u043e\u043d\u0433\u043e\u043b -> menu:language [\"mn\"]\n"
      "    \u1781\u17d2\u1798\u17c2\u179a -> menu:language [\"km\"]\n"
      "Connection >\n"
      "  Connect -> menu:connect\n"
      "  Disconnect -> menu:disconnect\n"
      "  ---\n"
      "  Reconnect -> menu:reconnect\n"
      "Tools >\n"
      "  Query History [Ctrl+H] -> menu:history\n"
      "  Saved Queries -> menu:saved-queries\n"
      "  ---\n"
      "  Sync Database -> menu:sync\n"
      "  ---\n"
      "  AI Assistant [Ctrl+I] -> menu:ai\n"
      "Help >\n"
      "  Documentation -> docs\n"
      "  ---\n"
      "  Report a Bug -> menu:report-bug\n"
      "  Check for Updates\u2026 -> check-updates\n";
  EXPECT_EQ(got, want);
}

TEST(Menu, SixteenthLanguageIsThai) {
  ASSERT_EQ(Languages().size(), 22u);
  EXPECT_EQ(Languages()[15].code, "th");
}

TEST(Menu, AboutMessage) {
  EXPECT_EQ(AboutMessage("v1.0.0-beta.13"),
            "A fast, modern database client with AI.\n\nVersion v1.0.0-beta.13");
  EXPECT_EQ(AboutMessage(""), "A fast, modern database client with AI.\n\nVersion dev");
}

const MenuItem* Find(const std::vector<MenuItem>& items, const std::string& label) {
  for (const auto& item : items) {
    if (item.label == label && item.kind == MenuItem::Kind::kItem) return &item;
    if (const MenuItem* found = Find(item.items, label)) return found;
  }
  return nullptr;
}

TEST(Menu, ActionsGoThroughTheShell) {
  testing::TempEnv env;
  auto app = App::NewApp({"v1.0.0-beta.13", "stable"});
  testing::RecordingShell shell;
  app->Startup(&shell);
  auto menu = BuildMenu();
  RunMenuAction(*app, shell, *Find(menu, "Dark"));
  RunMenuAction(*app, shell, *Find(menu, "New Query Tab"));
  RunMenuAction(*app, shell, *Find(menu, "About OstrelDB"));
  RunMenuAction(*app, shell, *Find(menu, "Documentation"));
  RunMenuAction(*app, shell, *Find(menu, "Check for Updates\u2026"));
  app->Shutdown();

  EXPECT_EQ(shell.events(), (std::vector<std::string>{"menu:theme [\"dark\"]", "menu:new-tab []",
                                                      "beta:status-updated []"}));
  auto dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0],
            "OstrelDB|A fast, modern database client with AI.\n\nVersion v1.0.0-beta.13");
  // The check could not run in this build: the dialog says so rather than
  // claiming that the program is up to date.
  EXPECT_EQ(dialogs[1].rfind("Check for Updates|The update check failed: ", 0), 0u) << dialogs[1];
  auto urls = shell.urls();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].substr(urls[0].size() - 5), "/docs");
}

}  // namespace
}  // namespace ostrel::app
