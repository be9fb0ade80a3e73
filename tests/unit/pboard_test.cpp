/*
 * Checks two pboard helpers. localized_name must return its input unchanged when the input is
 * well-formed UTF-8, and must return nothing when the input is missing or malformed.
 * deactivate_self, run against the fake desktop, must record exactly one "deactivate" event
 * through the workspace. When the workspace service is null, it must record no events at all.
 */
#include "src/pboard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/fake/fake_platform.hpp"

namespace {

struct NameCase {
  const char* label;
  std::optional<std::string> raw;
  std::optional<std::string> expected;
};
// gtest prints a parameter with this in test output, so a failure shows the case label instead of
// the raw and possibly malformed bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class LocalizedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LocalizedName, KeepsOnlyValidUtf8) {
  EXPECT_EQ(pboard::localized_name(GetParam().raw), GetParam().expected);
}

// The name generator turns each label into the test name, so labels must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, LocalizedName,
    ::testing::Values(NameCase{"missing", std::nullopt, std::nullopt},
                      NameCase{"ascii", "Notes", "Notes"}, NameCase{"empty", "", ""},
                      NameCase{"chinese", "记事本", "记事本"},
                      NameCase{"four_byte", "app\xF0\x9F\x93\x8B", "app\xF0\x9F\x93\x8B"},
                      NameCase{"stray_byte", "Note\xFF", std::nullopt},
                      NameCase{"latin1_byte", "Caf\xE9", std::nullopt},
                      NameCase{"overlong_slash", "\xC0\xAF", std::nullopt},
                      NameCase{"surrogate", "\xED\xA0\x80", std::nullopt},
                      NameCase{"cut_sequence", "\xE8\xAE", std::nullopt},
                      NameCase{"above_max", "\xF4\x90\x80\x80", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeactivateSelf, HandsFocusBackThroughWorkspace) {
  auto desktop = platform::fake::install_fake_desktop();
  pboard::deactivate_self();
  EXPECT_EQ(desktop->event_names(), std::vector<std::string>{"deactivate"});
}

TEST(DeactivateSelf, WithoutWorkspaceTouchesNothingElse) {
  auto desktop = platform::fake::install_fake_desktop();
  auto services = platform::services();
  // The fake desktop stays installed, but a copy of the services is reinstalled with the workspace
  // removed, so deactivate_self finds no workspace and has to do nothing at all.
  services.workspace = nullptr;
  platform::install(std::move(services));
  pboard::deactivate_self();
  EXPECT_EQ(desktop->events_snapshot().size(), 0u) << "no key press, no clipboard write";
}

}  // namespace
