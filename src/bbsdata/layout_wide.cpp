// The door's own layout ("wide"): Telegard's records with room for long
// texts, USER.LST 2089, LASTON.DAT 74, STRING.DAT 3263 bytes a record, and
// HSLINK.EXE's directory in STATUS.DAT.
#include "bbsdata/record_fields.h"

namespace qx {
namespace {

using S = StatusRecord;
using L = LastOnRecord;
using U = UserRecord;
using T = StringRecord;
using A = UploadAreaRecord;

// The first five rows sit at the same offsets as in tg25; what this layout adds is HsLinkDir, in
// bytes that Telegard keeps reserved. DataPath at 0 matters most, because layout detection decodes
// it first and looks for the caller files under it.
constexpr FieldSpec<S> kWideStatus[] = {
    FieldText<&S::DataPath>(0, kDataPathCapacity, "DataPath"),
    FieldText<&S::TempPath>(480, kTempPathCapacity, "TempPath"),
    FieldByte<&S::UseCreditRatio>(2707, "UseCreditRatio"),
    FieldByte<&S::KbPerFilePoint>(2710, "KbPerFilePoint"),
    FieldByte<&S::SysOpArea>(2712, "SysOpArea"),
    FieldText<&S::HsLinkDir>(5588, kHsLinkDirCapacity, "HsLinkDir"),
};
// The number is a USER.LST record index from 0: detection multiplies it by the user record size,
// so user 3 is read at 3 * 2089 = 6267.
constexpr FieldSpec<L> kWideLastOn[] = {
    FieldInt16<&L::UserNumber>(41, "UserNumber"),
};
// UploadsToSysOp and Ansi are single elements of the set that UserFlags reads whole, hence the
// shared offset 410. CallerRecordIsSane finds UserName and UserFlags by these strings: without the
// first it rejects every record, without the second it skips the flag check.
constexpr FieldSpec<U> kWideUser[] = {
    FieldText<&U::UserName>(0, kUserNameCapacity, "UserName"),
    FieldText<&U::RealName>(37, kRealNameCapacity, "RealName"),
    FieldBytes<&U::Colours>(371, "Colours"),
    FieldBytes<&U::UserFlags>(410, "UserFlags", 3),
    FieldElement<&U::UploadsToSysOp>(410, kUserFlagUploadsToSysOp, "UploadsToSysOp"),
    FieldElement<&U::Ansi>(410, kUserFlagAnsi, "Ansi"),
    FieldInt16<&U::Uploads>(2008, "Uploads"),
    FieldInt16<&U::Downloads>(2010, "Downloads"),
    FieldInt32<&U::UploadKb>(2012, "UploadKb"),
    FieldInt32<&U::DownloadKb>(2016, "DownloadKb"),
    FieldInt16<&U::TimeLeft>(2061, "TimeLeft"),
};
// One field is enough here, but the record size still counts: detection wants STRING.DAT to be
// exactly one record long.
constexpr FieldSpec<T> kWideStrings[] = {
    FieldText<&T::PausePrompt>(730, kPausePromptCapacity, "PausePrompt"),
};
// AreaPath may use the room up to AreaFlags.
constexpr FieldSpec<A> kWideAreas[] = {
    FieldText<&A::AreaName>(0, kAreaNameCapacity, "AreaName"),
    FieldText<&A::ListingName>(41, kListingNameCapacity, "ListingName"),
    FieldText<&A::AreaPath>(54, kAreaPathCapacity, "AreaPath"),
    FieldByte<&A::AreaFlags>(163, "AreaFlags"),
};

static_assert(FieldsFit(kWideStatus, kStatusRecordSize) &&
              FieldsFit(kWideLastOn, kLastOnRecordSize) && FieldsFit(kWideUser, kUserRecordSize) &&
              FieldsFit(kWideStrings, kStringRecordSize) &&
              FieldsFit(kWideAreas, kUploadAreaRecordSize));
// Detection decodes STATUS.DAT from a buffer of kStatusRecordRoom bytes, so a larger record would
// not fit in it.
static_assert(kStatusRecordSize <= kStatusRecordRoom && kLastOnRecordSize <= kLastOnRecordRoom &&
              kUserRecordSize <= kUserRecordRoom && kStringRecordSize <= kStringRecordRoom);

}  // namespace

// The initialisers are positional and must keep the order of BbsLayout's members. The name is what
// a refusal line prints.
constinit const BbsLayout kWideLayout{
    "wide",
    MakeLayout(kStatusRecordSize, kWideStatus),
    MakeLayout(kLastOnRecordSize, kWideLastOn),
    MakeLayout(kUserRecordSize, kWideUser),
    MakeLayout(kStringRecordSize, kWideStrings),
    MakeLayout(kUploadAreaRecordSize, kWideAreas),
    MakeLayout(kListingRecordSize, kTelegardListingHeader),
    MakeLayout(kListingRecordSize, kTelegardFileEntry),
    MakeLayout(kVerboseRecordSize, kTelegardVerbose),
};

}  // namespace qx
