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
using L = LastOnRecord;
using U = UserRecord;
using T = StringRecord;
using A = UploadAreaRecord;

// The port's field of each row follows it.  As in 2.5, HSLINK.EXE's
// directory has no place: it is run from the current directory.
constexpr FieldSpec<S> kPortStatus[] = {
    FieldText<&S::DataPath>(0, 79, "DataPath"),             // gfilepath
    FieldText<&S::TempPath>(480, 79, "TempPath"),           // temppath
    FieldByte<&S::UseCreditRatio>(2709, "UseCreditRatio"),  // uldlratio, behind tfiledate
    FieldByte<&S::KbPerFilePoint>(2712, "KbPerFilePoint"),  // fileptcompbasesize
    FieldByte<&S::SysOpArea>(2714, "SysOpArea"),            // tosysopdir
};
constexpr FieldSpec<L> kPortLastOn[] = {
    FieldInt16<&L::UserNumber>(39, "UserNumber"),  // number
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
constexpr FieldSpec<T> kPortStrings[] = {
    FieldText<&T::PausePrompt>(730, 80, "PausePrompt"),  // pause
};
constexpr FieldSpec<A> kPortAreas[] = {
    FieldText<&A::AreaName>(0, 40, "AreaName"),         // name
    FieldText<&A::ListingName>(41, 12, "ListingName"),  // filename
    FieldText<&A::AreaPath>(54, 40, "AreaPath"),        // dlpath
    FieldText<&A::UploadPath>(95, 40, "UploadPath"),    // ulpath
    FieldInt16<&A::MaxFiles>(136, "MaxFiles"),          // maxfiles
    FieldByte<&A::ArchiveType>(159, "ArchiveType"),     // arctype
    FieldByte<&A::CommentType>(160, "CommentType"),     // cmttype
    FieldByte<&A::AreaFlags>(163, "AreaFlags"),         // fbstat
};

static_assert(FieldsFit(kPortStatus, 5674) && FieldsFit(kPortLastOn, 82) &&
              FieldsFit(kPortUser, 900) && FieldsFit(kPortStrings, 3080) &&
              FieldsFit(kPortAreas, kUploadAreaRecordSize));
static_assert(5674 <= kStatusRecordRoom && 82 <= kLastOnRecordRoom && 900 <= kUserRecordRoom &&
              3080 <= kStringRecordRoom);

}  // namespace

constinit const BbsLayout kTg25LinuxLayout{
    "tg25-linux",
    MakeLayout(5674, kPortStatus),
    MakeLayout(82, kPortLastOn),
    MakeLayout(900, kPortUser),
    MakeLayout(3080, kPortStrings),
    MakeLayout(kUploadAreaRecordSize, kPortAreas),
    MakeLayout(kListingRecordSize, kTelegardListingHeader),
    MakeLayout(kListingRecordSize, kTelegardFileEntry),
    MakeLayout(kVerboseRecordSize, kTelegardVerbose),
};

}  // namespace qx
