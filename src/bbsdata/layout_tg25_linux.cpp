// The Linux port of Telegard 2.5 ("tg25-linux"), built with Free Pascal
// from the same declarations with three changes that move the door's
// fields: the dates bday, firston and laston of the user record and
// tfiledate and lastdate of the system record are string[10] instead of
// string[8], and a set of 24 elements (the user flags, the new-user and
// auto-validation flags) takes 4 bytes.  STATUS.DAT 5674, USER.LST 900
// bytes a record; LASTON.DAT, STRING.DAT, UPLOADS.DAT and the file base
// are 2.5's.
#include "bbsdata/record_fields.h"

namespace qx {
namespace {

using S = StatusRecord;
using U = UserRecord;

// The port's field of each row follows it.  As in 2.5, HSLINK.EXE's
// directory has no place: it is run from the current directory.
constexpr FieldSpec<S> kPortStatus[] = {
    FieldText<&S::DataPath>(0, 79, "DataPath"),             // gfilepath
    FieldText<&S::TempPath>(480, 79, "TempPath"),           // temppath
    FieldByte<&S::UseCreditRatio>(2709, "UseCreditRatio"),  // uldlratio, behind tfiledate
    FieldByte<&S::KbPerFilePoint>(2712, "KbPerFilePoint"),  // fileptcompbasesize
    FieldByte<&S::SysOpArea>(2714, "SysOpArea"),            // tosysopdir
};
constexpr FieldSpec<U> kPortUser[] = {
    FieldText<&U::UserName>(0, 36, "UserName"),          // name
    FieldText<&U::RealName>(37, 36, "RealName"),         // realname
    FieldBytes<&U::UserFlags>(382, "UserFlags", 4),      // ac, behind the three dates
    FieldElement<&U::Ansi>(382, kUserFlagAnsi, "Ansi"),  // ac's ansi
    FieldInt32<&U::UploadKb>(750, "UploadKb"),           // uk
    FieldInt32<&U::DownloadKb>(756, "DownloadKb"),       // dk
    FieldInt16<&U::Uploads>(762, "Uploads"),             // uploads
    FieldInt16<&U::Downloads>(764, "Downloads"),         // downloads
    FieldInt16<&U::TimeLeft>(768, "TimeLeft"),           // tltoday
    FieldBytes<&U::Colours>(787, "Colours"),             // cols
};

static_assert(FieldsFit(kPortStatus, 5674) && FieldsFit(kPortUser, 900));
static_assert(5674 <= kStatusRecordRoom && 900 <= kUserRecordRoom);

}  // namespace

constinit const BbsLayout kTg25LinuxLayout{
    "tg25-linux",
    MakeLayout(5674, kPortStatus),
    MakeLayout(82, kTelegard25LastOn),
    MakeLayout(900, kPortUser),
    MakeLayout(3080, kTelegard25Strings),
    MakeLayout(kUploadAreaRecordSize, kTelegard25Areas),
    MakeLayout(kListingRecordSize, kTelegardListingHeader),
    MakeLayout(kListingRecordSize, kTelegardFileEntry),
    MakeLayout(kVerboseRecordSize, kTelegardVerbose),
};

}  // namespace qx
