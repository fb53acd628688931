// Telegard 2.5 for DOS ("tg25"), from its declarations as Turbo Pascal lays
// them out: packed, string[N] is N + 1 bytes, a set is sized by the bytes
// its elements span (a set of 24 elements is 3 bytes, one of '@'..'Z' 4),
// booleans and chars 1 byte, integers 2, longints 4.  STATUS.DAT 5666,
// USER.LST 893 bytes a record; LASTON.DAT, STRING.DAT and UPLOADS.DAT are
// in record_fields.h, shared with the Linux port.
#include "bbsdata/record_fields.h"

namespace qx {
namespace {

using S = StatusRecord;
using U = UserRecord;

// Telegard 2.5's field of each row follows it.  HsLinkDir's bytes lie in
// systatrec's reserved space, which Telegard leaves zero: no row, and
// HSLINK.EXE is run from the current directory.
constexpr FieldSpec<S> kTg25Status[] = {
    FieldText<&S::DataPath>(0, 79, "DataPath"),             // gfilepath, the 1st of 7 string[79]
    FieldText<&S::TempPath>(480, 79, "TempPath"),           // temppath, the 7th
    FieldByte<&S::UseCreditRatio>(2707, "UseCreditRatio"),  // uldlratio
    FieldByte<&S::KbPerFilePoint>(2710, "KbPerFilePoint"),  // fileptcompbasesize
    FieldByte<&S::SysOpArea>(2712, "SysOpArea"),            // tosysopdir
};
// The flag set's element 2 is another flag: 2.5 has no uploads-to-SysOp flag.
constexpr FieldSpec<U> kTg25User[] = {
    FieldText<&U::UserName>(0, 36, "UserName"),          // name
    FieldText<&U::RealName>(37, 36, "RealName"),         // realname
    FieldBytes<&U::UserFlags>(376, "UserFlags", 3),      // ac: set of 24 uflags
    FieldElement<&U::Ansi>(376, kUserFlagAnsi, "Ansi"),  // ac's ansi
    FieldInt32<&U::UploadKb>(743, "UploadKb"),           // uk
    FieldInt32<&U::DownloadKb>(749, "DownloadKb"),       // dk
    FieldInt16<&U::Uploads>(755, "Uploads"),             // uploads
    FieldInt16<&U::Downloads>(757, "Downloads"),         // downloads
    FieldInt16<&U::TimeLeft>(761, "TimeLeft"),           // tltoday
    FieldBytes<&U::Colours>(780, "Colours"),             // cols
};

static_assert(FieldsFit(kTg25Status, 5666) && FieldsFit(kTg25User, 893));
static_assert(5666 <= kStatusRecordRoom && 893 <= kUserRecordRoom);

}  // namespace

constinit const BbsLayout kTg25Layout{
    "tg25",
    MakeLayout(5666, kTg25Status),
    MakeLayout(82, kTelegard25LastOn),
    MakeLayout(893, kTg25User),
    MakeLayout(3080, kTelegard25Strings),
    MakeLayout(kUploadAreaRecordSize, kTelegard25Areas),
    MakeLayout(kListingRecordSize, kTelegardListingHeader),
    MakeLayout(kListingRecordSize, kTelegardFileEntry),
    MakeLayout(kVerboseRecordSize, kTelegardVerbose),
};

}  // namespace qx
