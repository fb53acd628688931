// MakeLineCodec: the program's bytes to the caller's line and back, for the
// options of a port setting (telnet, utf8) and for binary relays.
#include "platform/posix/line/line_codec.h"

#include <memory>
#include <optional>

#include "platform/cp437.h"
#include "platform/posix/line/telnet_session.h"

namespace qx {
namespace {

// Telnet ends a line with CR LF and sends a bare CR as CR NUL; the program
// wants CR for both.  Remembers a CR at the end of one read for the next.
class CrFolder {
 public:
  void Fold(std::string_view in, std::string* out) {
    for (char c : in) {
      bool after_cr = after_cr_;
      after_cr_ = c == '\r';
      if (after_cr && (c == '\n' || c == '\0')) continue;
      out->push_back(c);
    }
  }

 private:
  bool after_cr_ = false;
};

class CallerCodec final : public LineCodec {
 public:
  CallerCodec(const LineSpec& setup, bool binary)
      : utf8_(setup.utf8 && !binary), fold_cr_(setup.telnet && !binary) {
    if (setup.telnet) telnet_.emplace(/*offer_character_mode=*/!binary);
  }

  void Encode(std::string_view program_bytes, std::string* line_bytes) override {
    std::string converted;
    if (utf8_) {
      AppendCp437AsUtf8(program_bytes, Cp437Controls::kForLine, &converted);
      program_bytes = converted;
    }
    if (telnet_) {
      telnet_->Escape(program_bytes, line_bytes);
    } else {
      line_bytes->append(program_bytes);
    }
  }

  void Decode(std::string_view line_bytes, std::string* program_bytes) override {
    if (telnet_ && !fold_cr_ && !utf8_) {  // a binary relay: one copy
      telnet_->Unwrap(line_bytes, program_bytes);
      return;
    }
    std::string data;
    if (telnet_) {
      telnet_->Unwrap(line_bytes, &data);
      line_bytes = data;
    }
    std::string folded;
    if (fold_cr_) {
      cr_.Fold(line_bytes, &folded);
      line_bytes = folded;
    }
    if (utf8_) {
      from_utf8_.Decode(line_bytes, program_bytes);
    } else {
      program_bytes->append(line_bytes);
    }
  }

  void TakeReplies(std::string* line_bytes) override {
    if (telnet_) telnet_->TakeReplies(line_bytes);
  }

 private:
  bool utf8_;
  bool fold_cr_;
  std::optional<TelnetSession> telnet_;
  CrFolder cr_;
  Utf8ToCp437 from_utf8_;
};

}  // namespace

std::unique_ptr<LineCodec> MakeLineCodec(const LineSpec& setup, bool binary) {
  return std::make_unique<CallerCodec>(setup, binary);
}

}  // namespace qx
