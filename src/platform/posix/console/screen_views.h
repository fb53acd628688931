// The views of the local screen that a setting turns on, besides the
// console's own sink (the local terminal or the log): each is shown every
// screen state the console presents.  A new view is a row of the table in
// screen_views.cpp and its own file, which defines the two functions the
// row names (declared below).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/console/screen_console.h"

namespace qx {

struct ScreenViewKind {
  std::string_view variable;  // the setting that turns it on: its value names the view
  // Checks a value with the settings, before anything is opened: false and
  // why, a text that follows the variable's name in the error.
  bool (*check)(const std::string& value, std::string* why);
  // The view for a checked value; nullptr and why when it cannot start (the
  // run goes on without it).
  std::unique_ptr<ConsoleSink> (*make)(const std::string& value, std::string* why);
};

std::span<const ScreenViewKind> ScreenViewKinds();

// The console's own sink (null when headless) and the views asked for
// (variable, value, as the settings keep them), shown as one sink.  A view
// that cannot start is left out, with a line for the local log in
// failures.
class ScreenViews final : public ConsoleSink {
 public:
  ScreenViews(ConsoleSink* own, const std::vector<std::pair<std::string, std::string>>& asked,
              std::vector<std::string>* failures);
  void Show(const Screen& screen) override;
  void Bell() override;
  void Text(std::string_view cp437) override;
  void Forget() override;

 private:
  ConsoleSink* own_;
  std::vector<std::unique_ptr<ConsoleSink>> views_;
};
// The row of variable, or nullptr.
const ScreenViewKind* FindScreenView(std::string_view variable);

// QUENDRIX_SCREEN_FILE (screen_file_view.cpp): the screen written to a file
// at every change, in the format its name's extension gives (ScreenFormatOf),
// replaced whole each time so that a reader never sees half of one.
bool CheckScreenFile(const std::string& path, std::string* why);
std::unique_ptr<ConsoleSink> MakeScreenFileView(const std::string& path, std::string* why);

}  // namespace qx
