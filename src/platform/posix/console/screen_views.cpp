// The table of the local screen's views (see screen_views.h).
#include "platform/posix/console/screen_views.h"

namespace qx {
namespace {

// Ties each setting's name to the functions that check and make its view, and passes every console
// event to the console's own sink first, then to the views in the order they were asked for. The
// constructor builds that list once, and the four event methods walk it.
constexpr ScreenViewKind kScreenViews[] = {
    {"QUENDRIX_SCREEN_FILE", CheckScreenFile, MakeScreenFileView},
};

}  // namespace

std::span<const ScreenViewKind> ScreenViewKinds() {
  return kScreenViews;
}

const ScreenViewKind* FindScreenView(std::string_view variable) {
  for (const ScreenViewKind& v : kScreenViews) {
    if (v.variable == variable) return &v;
  }
  return nullptr;
}

// own is borrowed and must outlive this object; the views made here are destroyed with it.
ScreenViews::ScreenViews(ConsoleSink* own,
                         const std::vector<std::pair<std::string, std::string>>& asked,
                         std::vector<std::string>* failures)
    : own_(own) {
  for (const auto& [variable, value] : asked) {
    const ScreenViewKind* kind = FindScreenView(variable);
    // Remains the reason only when no row matches variable; otherwise make is handed it to
    // overwrite.
    std::string why = "no such view";
    std::unique_ptr<ConsoleSink> view = kind ? kind->make(value, &why) : nullptr;
    if (view) {
      views_.push_back(std::move(view));
    } else {
      failures->push_back(variable + ": " + why + "; running without it");
    }
  }
}

void ScreenViews::Show(const Screen& screen) {
  if (own_) own_->Show(screen);
  for (auto& v : views_) v->Show(screen);
}

void ScreenViews::Bell() {
  if (own_) own_->Bell();
  for (auto& v : views_) v->Bell();
}

void ScreenViews::Text(std::string_view cp437) {
  if (own_) own_->Text(cp437);
  for (auto& v : views_) v->Text(cp437);
}

void ScreenViews::Forget() {
  if (own_) own_->Forget();
  for (auto& v : views_) v->Forget();
}

}  // namespace qx
