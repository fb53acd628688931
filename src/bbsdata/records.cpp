// The record tables and the one decoder and encoder that follow them.
// Offsets are bytes from the record's start.  Telegard 2.5's come from its
// declarations as Turbo Pascal lays them out: packed, string[N] is N + 1
// bytes, a set is sized by the bytes its elements span (a set of 24 elements
// is 3 bytes, one of '@'..'Z' 4), booleans and chars 1 byte, integers 2,
// longints 4.
#include "bbsdata/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qx {
namespace {

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};
template <auto M>
using RecordOf = typename MemberOf<decltype(M)>::Record;
template <auto M>
using TypeOf = typename MemberOf<decltype(M)>::Type;

template <auto M>
void* At(RecordOf<M>& r) {
  return &(r.*M);
}
template <auto M, size_t I>
void* AtElement(RecordOf<M>& r) {
  return &(r.*M)[I];
}

// The text members that are DOS paths or file names, whatever the layout.
template <auto M>
constexpr bool IsPath() {
  if constexpr (std::is_same_v<RecordOf<M>, StatusRecord>) {
    return M == &StatusRecord::DataPath || M == &StatusRecord::TempPath ||
           M == &StatusRecord::HsLinkDir;
  } else if constexpr (std::is_same_v<RecordOf<M>, UploadAreaRecord>) {
    return M == &UploadAreaRecord::ListingName || M == &UploadAreaRecord::AreaPath ||
           M == &UploadAreaRecord::UploadPath;
  } else {
    return false;
  }
}

template <auto M>
constexpr FieldSpec<RecordOf<M>> Text(uint32_t offset, uint16_t capacity, const char* name) {
  static_assert(std::is_same_v<TypeOf<M>, ShortString>);
  return {offset, FieldKind::kText, capacity, 0, name, &At<M>, IsPath<M>()};
}
template <auto M, size_t I>
constexpr FieldSpec<RecordOf<M>> TextElement(uint32_t offset, uint16_t capacity, const char* name) {
  static_assert(std::is_same_v<typename TypeOf<M>::value_type, ShortString>);
  return {offset, FieldKind::kText, capacity, 0, name, &AtElement<M, I>};
}
template <auto M>
constexpr FieldSpec<RecordOf<M>> Byte(uint32_t offset, const char* name) {
  static_assert(std::is_same_v<TypeOf<M>, uint8_t>);
  return {offset, FieldKind::kByte, 1, 0, name, &At<M>};
}
template <auto M>
constexpr FieldSpec<RecordOf<M>> Int16(uint32_t offset, const char* name) {
  static_assert(std::is_same_v<TypeOf<M>, int16_t>);
  return {offset, FieldKind::kInt16, 2, 0, name, &At<M>};
}
template <auto M>
constexpr FieldSpec<RecordOf<M>> Int32(uint32_t offset, const char* name) {
  static_assert(std::is_same_v<TypeOf<M>, int32_t>);
  return {offset, FieldKind::kInt32, 4, 0, name, &At<M>};
}
template <auto M>
constexpr FieldSpec<RecordOf<M>> Bytes(uint32_t offset, const char* name) {
  using T = TypeOf<M>;
  static_assert(std::is_same_v<typename T::value_type, uint8_t>);
  return {offset, FieldKind::kBytes, static_cast<uint16_t>(std::tuple_size_v<T>), 0, name, &At<M>};
}
template <auto M>
constexpr FieldSpec<RecordOf<M>> Element(uint32_t set_offset, uint8_t element, const char* name) {
  static_assert(std::is_same_v<TypeOf<M>, bool>);
  return {set_offset, FieldKind::kSetElement, 0, element, name, &At<M>};
}

using S = StatusRecord;
using L = LastOnRecord;
using U = UserRecord;
using T = StringRecord;
using A = UploadAreaRecord;

// ---- the wide layout -------------------------------------------------------

constexpr FieldSpec<S> kWideStatus[] = {
    Text<&S::DataPath>(0, kDataPathCapacity, "DataPath"),
    Text<&S::TempPath>(480, kTempPathCapacity, "TempPath"),
    Byte<&S::UseCreditRatio>(2707, "UseCreditRatio"),
    Byte<&S::KbPerFilePoint>(2710, "KbPerFilePoint"),
    Byte<&S::SysOpArea>(2712, "SysOpArea"),
    Text<&S::HsLinkDir>(5588, kHsLinkDirCapacity, "HsLinkDir"),
};
constexpr FieldSpec<L> kWideLastOn[] = {
    Int16<&L::UserNumber>(41, "UserNumber"),
};
constexpr FieldSpec<U> kWideUser[] = {
    Text<&U::UserName>(0, kUserNameCapacity, "UserName"),
    Text<&U::RealName>(37, kRealNameCapacity, "RealName"),
    Bytes<&U::Colours>(371, "Colours"),
    Bytes<&U::UserFlags>(410, "UserFlags"),
    Element<&U::UploadsToSysOp>(410, kUserFlagUploadsToSysOp, "UploadsToSysOp"),
    Element<&U::Ansi>(410, kUserFlagAnsi, "Ansi"),
    Int16<&U::Uploads>(2008, "Uploads"),
    Int16<&U::Downloads>(2010, "Downloads"),
    Int32<&U::UploadKb>(2012, "UploadKb"),
    Int32<&U::DownloadKb>(2016, "DownloadKb"),
    Int16<&U::TimeLeft>(2061, "TimeLeft"),
};
constexpr FieldSpec<T> kWideStrings[] = {
    Text<&T::PausePrompt>(730, kPausePromptCapacity, "PausePrompt"),
};
// AreaPath may use the room up to AreaFlags.
constexpr FieldSpec<A> kWideAreas[] = {
    Text<&A::AreaName>(0, kAreaNameCapacity, "AreaName"),
    Text<&A::ListingName>(41, kListingNameCapacity, "ListingName"),
    Text<&A::AreaPath>(54, kAreaPathCapacity, "AreaPath"),
    Byte<&A::AreaFlags>(163, "AreaFlags"),
};

// ---- Telegard 2.5 ----------------------------------------------------------

// Telegard 2.5's field of each row follows it.  HsLinkDir's bytes lie in
// systatrec's reserved space, which Telegard leaves zero: no row, and
// HSLINK.EXE is run from the current directory.
constexpr FieldSpec<S> kTg25Status[] = {
    Text<&S::DataPath>(0, 79, "DataPath"),             // gfilepath, the 1st of 7 string[79]
    Text<&S::TempPath>(480, 79, "TempPath"),           // temppath, the 7th
    Byte<&S::UseCreditRatio>(2707, "UseCreditRatio"),  // uldlratio
    Byte<&S::KbPerFilePoint>(2710, "KbPerFilePoint"),  // fileptcompbasesize
    Byte<&S::SysOpArea>(2712, "SysOpArea"),            // tosysopdir
};
constexpr FieldSpec<L> kTg25LastOn[] = {
    Int16<&L::UserNumber>(39, "UserNumber"),  // number, after callernum and name string[36]
};
// The flag set's element 2 is another flag: 2.5 has no uploads-to-SysOp flag.
constexpr FieldSpec<U> kTg25User[] = {
    Text<&U::UserName>(0, 36, "UserName"),          // name
    Text<&U::RealName>(37, 36, "RealName"),         // realname
    Bytes<&U::UserFlags>(376, "UserFlags"),         // ac: set of 24 uflags
    Element<&U::Ansi>(376, kUserFlagAnsi, "Ansi"),  // ac's ansi
    Int32<&U::UploadKb>(743, "UploadKb"),           // uk
    Int32<&U::DownloadKb>(749, "DownloadKb"),       // dk
    Int16<&U::Uploads>(755, "Uploads"),             // uploads
    Int16<&U::Downloads>(757, "Downloads"),         // downloads
    Int16<&U::TimeLeft>(761, "TimeLeft"),           // tltoday
    Bytes<&U::Colours>(780, "Colours"),             // cols
};
constexpr FieldSpec<T> kTg25Strings[] = {
    Text<&T::PausePrompt>(730, 80, "PausePrompt"),  // pause, the 6th string[80] after echoc
};
constexpr FieldSpec<A> kTg25Areas[] = {
    Text<&A::AreaName>(0, 40, "AreaName"),         // name
    Text<&A::ListingName>(41, 12, "ListingName"),  // filename
    Text<&A::AreaPath>(54, 40, "AreaPath"),        // dlpath
    Text<&A::UploadPath>(95, 40, "UploadPath"),    // ulpath
    Int16<&A::MaxFiles>(136, "MaxFiles"),          // maxfiles
    Byte<&A::ArchiveType>(159, "ArchiveType"),     // arctype
    Byte<&A::CommentType>(160, "CommentType"),     // cmttype
    Byte<&A::AreaFlags>(163, "AreaFlags"),         // fbstat
};

// ---- the file base, the same in both ---------------------------------------

using H = ListingHeader;
using E = FileEntryRecord;
using V = VerboseRecord;

constexpr FieldSpec<H> kListingHeaderFields[] = {
    Int16<&H::EntryCount>(79, "EntryCount"),
};
constexpr FieldSpec<E> kFileEntryFields[] = {
    Text<&E::FileName>(0, kFileNameCapacity, "FileName"),
    Text<&E::Description>(13, kDescriptionCapacity, "Description"),
    Int16<&E::FilePoints>(74, "FilePoints"),
    Int16<&E::AccessCount>(76, "AccessCount"),
    Byte<&E::Byte78>(78, "Byte78"),
    Int16<&E::Blocks>(79, "Blocks"),
    Int16<&E::UploaderNumber>(81, "UploaderNumber"),
    Text<&E::UploaderName>(83, kUploaderNameCapacity, "UploaderName"),
    Text<&E::UploadDate>(120, kUploadDateCapacity, "UploadDate"),
    Int16<&E::UploadDay>(129, "UploadDay"),
    Int32<&E::VerbosePointer>(131, "VerbosePointer"),
    Byte<&E::FileStatus>(135, "FileStatus"),
    Bytes<&E::Tail>(136, "Tail"),
};
constexpr FieldSpec<V> kVerboseFields[] = {
    TextElement<&V::Lines, 0>(0, kVerboseLineCapacity, "Lines[0]"),
    TextElement<&V::Lines, 1>(51, kVerboseLineCapacity, "Lines[1]"),
    TextElement<&V::Lines, 2>(102, kVerboseLineCapacity, "Lines[2]"),
    TextElement<&V::Lines, 3>(153, kVerboseLineCapacity, "Lines[3]"),
};

// Every field lies inside its record.
template <class R, size_t N>
constexpr bool FieldsFit(const FieldSpec<R> (&fields)[N], uint32_t size) {
  for (const FieldSpec<R>& f : fields) {
    uint32_t width = f.kind == FieldKind::kText         ? 1u + f.capacity
                     : f.kind == FieldKind::kSetElement ? 1u + f.element / 8u
                                                        : f.capacity;
    if (f.offset + width > size) return false;
  }
  return true;
}
static_assert(FieldsFit(kWideStatus, kStatusRecordSize) && FieldsFit(kTg25Status, 5666));
static_assert(FieldsFit(kWideLastOn, kLastOnRecordSize) && FieldsFit(kTg25LastOn, 82));
static_assert(FieldsFit(kWideUser, kUserRecordSize) && FieldsFit(kTg25User, 893));
static_assert(FieldsFit(kWideStrings, kStringRecordSize) && FieldsFit(kTg25Strings, 3080));
static_assert(FieldsFit(kWideAreas, kUploadAreaRecordSize) && FieldsFit(kTg25Areas, 237));
static_assert(FieldsFit(kFileEntryFields, kListingRecordSize));
static_assert(FieldsFit(kVerboseFields, kVerboseRecordSize));
static_assert(82 <= kLastOnRecordRoom && 893 <= kUserRecordRoom && 3080 <= kStringRecordRoom);

template <class R>
constexpr bool kHasRaw = requires(R r) {
  r.raw;
};

template <class R>
void DecodeField(const FieldSpec<R>& f, const uint8_t* at, R& r) {
  void* m = f.member(r);
  switch (f.kind) {
    case FieldKind::kText:
      *static_cast<ShortString*>(m) = ShortString::FromField(at, f.capacity);
      break;
    case FieldKind::kByte:
      *static_cast<uint8_t*>(m) = *at;
      break;
    case FieldKind::kInt16:
      *static_cast<int16_t*>(m) = GetI16(at);
      break;
    case FieldKind::kInt32:
      *static_cast<int32_t*>(m) = GetI32(at);
      break;
    case FieldKind::kBytes:
      std::memcpy(m, at, f.capacity);
      break;
    case FieldKind::kSetElement:
      *static_cast<bool*>(m) = SetHas(at, f.element);
      break;
  }
}

// `r` is only read: the member accessor takes a mutable record.
template <class R>
void EncodeField(const FieldSpec<R>& f, const R& r, uint8_t* at) {
  const void* m = f.member(const_cast<R&>(r));
  switch (f.kind) {
    case FieldKind::kText:
      static_cast<const ShortString*>(m)->ToField(at, f.capacity);
      break;
    case FieldKind::kByte:
      *at = *static_cast<const uint8_t*>(m);
      break;
    case FieldKind::kInt16:
      PutI16(at, *static_cast<const int16_t*>(m));
      break;
    case FieldKind::kInt32:
      PutI32(at, *static_cast<const int32_t*>(m));
      break;
    case FieldKind::kBytes:
      std::memcpy(at, m, f.capacity);
      break;
    case FieldKind::kSetElement: {
      const uint8_t bit = static_cast<uint8_t>(1u << (f.element % 8));
      uint8_t& byte = at[f.element / 8];
      byte = *static_cast<const bool*>(m) ? byte | bit : byte & static_cast<uint8_t>(~bit);
      break;
    }
  }
}

template <class R, size_t N>
constexpr RecordLayout<R> Layout(uint32_t size, const FieldSpec<R> (&fields)[N]) {
  return RecordLayout<R>{size, std::span<const FieldSpec<R>>(fields, N)};
}

}  // namespace

constinit const BbsLayout kWideLayout{BbsLayoutChoice::kWide,
                                      Layout(kStatusRecordSize, kWideStatus),
                                      Layout(kLastOnRecordSize, kWideLastOn),
                                      Layout(kUserRecordSize, kWideUser),
                                      Layout(kStringRecordSize, kWideStrings),
                                      Layout(kUploadAreaRecordSize, kWideAreas)};
constinit const BbsLayout kTg25Layout{BbsLayoutChoice::kTg25,     Layout(5666, kTg25Status),
                                      Layout(82, kTg25LastOn),    Layout(893, kTg25User),
                                      Layout(3080, kTg25Strings), Layout(237, kTg25Areas)};

std::span<const BbsLayout* const> AllBbsLayouts() {
  static const BbsLayout* const kAll[] = {&kWideLayout, &kTg25Layout};
  return kAll;
}

const BbsLayout& BbsLayoutOf(BbsLayoutChoice id) {
  return id == BbsLayoutChoice::kTg25 ? kTg25Layout : kWideLayout;
}

const char* LayoutName(const BbsLayout& layout) {
  return BbsLayoutName(layout.id);
}

constinit const RecordLayout<ListingHeader> kListingHeaderLayout =
    Layout(kListingRecordSize, kListingHeaderFields);
constinit const RecordLayout<FileEntryRecord> kFileEntryLayout =
    Layout(kListingRecordSize, kFileEntryFields);
constinit const RecordLayout<VerboseRecord> kVerboseLayout =
    Layout(kVerboseRecordSize, kVerboseFields);

template <class R>
R Decode(const RecordLayout<R>& layout, std::span<const uint8_t> b) {
  R r{};
  if constexpr (kHasRaw<R>) std::copy_n(b.begin(), layout.size, r.raw.begin());
  for (const FieldSpec<R>& f : layout.fields) DecodeField(f, &b[f.offset], r);
  return r;
}

template <class R>
void Encode(const RecordLayout<R>& layout, const R& r, std::span<uint8_t> b) {
  if constexpr (kHasRaw<R>) std::copy_n(r.raw.begin(), layout.size, b.begin());
  for (const FieldSpec<R>& f : layout.fields) EncodeField(f, r, &b[f.offset]);
}

template <class R>
std::vector<OverlongText> OverlongTexts(const RecordLayout<R>& layout, std::span<const uint8_t> b) {
  std::vector<OverlongText> out;
  for (const FieldSpec<R>& f : layout.fields) {
    if (f.kind == FieldKind::kText && b[f.offset] > f.capacity) {
      out.push_back(OverlongText{f.name, f.offset, b[f.offset], f.capacity});
    }
  }
  return out;
}

template <class R>
std::optional<TextFault> FirstTextFault(const RecordLayout<R>& layout, std::span<const uint8_t> b) {
  for (const FieldSpec<R>& f : layout.fields) {
    if (f.kind != FieldKind::kText) continue;
    const uint8_t length = b[f.offset];
    if (length > f.capacity) return TextFault{f.name, length, f.capacity, 0, 0};
    if (!f.path) continue;
    for (uint8_t i = 1; i <= length; ++i) {
      const uint8_t c = b[f.offset + i];
      if (c < 0x20 || c == 0x7F) return TextFault{f.name, length, f.capacity, i, c};
    }
  }
  return std::nullopt;
}

std::string DescribeTextFault(const TextFault& f) {
  char line[160];
  if (f.position == 0) {
    std::snprintf(line, sizeof line, "%s is %u characters long, over its room of %u", f.name,
                  f.length, f.capacity);
  } else {
    std::snprintf(line, sizeof line, "%s holds byte %02Xh, not text, at character %u of %u", f.name,
                  f.byte, f.position, f.length);
  }
  return line;
}

template <class R>
const FieldSpec<R>* FindField(const RecordLayout<R>& layout, const char* name) {
  for (const FieldSpec<R>& f : layout.fields) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

template <class R>
int TextCapacity(const RecordLayout<R>& layout, const char* name) {
  const FieldSpec<R>* f = FindField(layout, name);
  return f != nullptr && f->kind == FieldKind::kText ? f->capacity : 0;
}

#define QX_RECORD_FUNCTIONS(R)                                                    \
  template R Decode<R>(const RecordLayout<R>&, std::span<const uint8_t>);         \
  template void Encode<R>(const RecordLayout<R>&, const R&, std::span<uint8_t>);  \
  template std::vector<OverlongText> OverlongTexts<R>(const RecordLayout<R>&,     \
                                                      std::span<const uint8_t>);  \
  template std::optional<TextFault> FirstTextFault<R>(const RecordLayout<R>&,     \
                                                      std::span<const uint8_t>);  \
  template const FieldSpec<R>* FindField<R>(const RecordLayout<R>&, const char*); \
  template int TextCapacity<R>(const RecordLayout<R>&, const char*);
QX_RECORD_FUNCTIONS(StatusRecord)
QX_RECORD_FUNCTIONS(LastOnRecord)
QX_RECORD_FUNCTIONS(UserRecord)
QX_RECORD_FUNCTIONS(StringRecord)
QX_RECORD_FUNCTIONS(UploadAreaRecord)
QX_RECORD_FUNCTIONS(ListingHeader)
QX_RECORD_FUNCTIONS(FileEntryRecord)
QX_RECORD_FUNCTIONS(VerboseRecord)
#undef QX_RECORD_FUNCTIONS

StatusRecord DecodeStatusRecord(std::span<const uint8_t, kStatusRecordSize> b) {
  return Decode(kWideLayout.status, b);
}
LastOnRecord DecodeLastOnRecord(std::span<const uint8_t, kLastOnRecordSize> b) {
  return Decode(kWideLayout.last_on, b);
}
UserRecord DecodeUserRecord(std::span<const uint8_t, kUserRecordSize> b) {
  return Decode(kWideLayout.user, b);
}
StringRecord DecodeStringRecord(std::span<const uint8_t, kStringRecordSize> b) {
  return Decode(kWideLayout.strings, b);
}
UploadAreaRecord DecodeUploadAreaRecord(std::span<const uint8_t, kUploadAreaRecordSize> b) {
  return Decode(kWideLayout.areas, b);
}
ListingHeader DecodeListingHeader(std::span<const uint8_t, kListingRecordSize> b) {
  return Decode(kListingHeaderLayout, b);
}
void EncodeListingHeader(const ListingHeader& h, std::span<uint8_t, kListingRecordSize> b) {
  Encode(kListingHeaderLayout, h, b);
}
FileEntryRecord DecodeFileEntryRecord(std::span<const uint8_t, kListingRecordSize> b) {
  return Decode(kFileEntryLayout, b);
}
void EncodeFileEntryRecord(const FileEntryRecord& e, std::span<uint8_t, kListingRecordSize> b) {
  Encode(kFileEntryLayout, e, b);
}
VerboseRecord DecodeVerboseRecord(std::span<const uint8_t, kVerboseRecordSize> b) {
  return Decode(kVerboseLayout, b);
}
void EncodeVerboseRecord(const VerboseRecord& v, std::span<uint8_t, kVerboseRecordSize> b) {
  Encode(kVerboseLayout, v, b);
}
void EncodeStatusRecord(const StatusRecord& r, std::span<uint8_t, kStatusRecordSize> b) {
  Encode(kWideLayout.status, r, b);
}
void EncodeLastOnRecord(const LastOnRecord& r, std::span<uint8_t, kLastOnRecordSize> b) {
  Encode(kWideLayout.last_on, r, b);
}
void EncodeUserRecord(const UserRecord& r, std::span<uint8_t, kUserRecordSize> b) {
  Encode(kWideLayout.user, r, b);
}
void EncodeStringRecord(const StringRecord& r, std::span<uint8_t, kStringRecordSize> b) {
  Encode(kWideLayout.strings, r, b);
}
void EncodeUploadAreaRecord(const UploadAreaRecord& r,
                            std::span<uint8_t, kUploadAreaRecordSize> b) {
  Encode(kWideLayout.areas, r, b);
}

}  // namespace qx
