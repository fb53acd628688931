// The one decoder and encoder that follow the record tables, and the list
// of layouts.  Offsets are bytes from the record's start.
#include "bbsdata/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bbsdata/record_fields.h"

namespace qx {
namespace {

// Tells Decode and Encode at compile time whether the record keeps its undecoded bytes.
// FileEntryRecord and VerboseRecord have no `raw`, so for them the copy is compiled out.
template <class R>
constexpr bool kHasRaw = requires(R r) {
  r.raw;
};

// `at` is the field's first byte in the record. The casts from `void*` hold because each row
// builder (FieldText, FieldByte and so on) asserts that the member's type matches the kind it
// writes; a row filled in by hand would have no such check.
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
      // The member is a byte array of at least `capacity` bytes, since FieldBytes cuts a larger
      // width down to the array's size.
      std::memcpy(m, at, f.capacity);
      break;
    // `at` is the start of the whole set, not the byte that holds the element; SetHas finds that
    // byte. Element 15 is bit 7 of the set's second byte.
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
    // Changes one bit and keeps its seven neighbours: element 15 gives bit 80h of at[1]. The set's
    // own kBytes row has to be encoded before this one, or it would overwrite the bit; where the
    // two disagree, the bool therefore wins over the byte array.
    case FieldKind::kSetElement: {
      const uint8_t bit = static_cast<uint8_t>(1u << (f.element % 8));
      uint8_t& byte = at[f.element / 8];
      byte = *static_cast<const bool*>(m) ? byte | bit : byte & static_cast<uint8_t>(~bit);
      break;
    }
  }
}

}  // namespace

// The layouts the door knows.
std::span<const BbsLayout* const> AllBbsLayouts() {
  static const BbsLayout* const kAll[] = {&kWideLayout, &kTg25Layout, &kTg25LinuxLayout};
  return kAll;
}

// The list is built on the first call and never changed afterwards, so the returned span stays
// valid for later use. Its views point at the layouts' own names rather than at copies.
std::span<const std::string_view> BbsLayoutNames() {
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> names;
    for (const BbsLayout* l : AllBbsLayouts()) names.emplace_back(l->name);
    return names;
  }();
  return kNames;
}

// The match is exact, case included.
const BbsLayout* BbsLayoutNamed(std::string_view name) {
  for (const BbsLayout* l : AllBbsLayouts()) {
    if (name == l->name) return l;
  }
  return nullptr;
}

const char* LayoutName(const BbsLayout& layout) {
  return layout.name;
}

// constinit makes the compiler refuse a run-time initializer, so these three are filled in before
// any dynamic initialization in another source file could read them.
constinit const RecordLayout<ListingHeader> kListingHeaderLayout =
    MakeLayout(kListingRecordSize, kTelegardListingHeader);
constinit const RecordLayout<FileEntryRecord> kFileEntryLayout =
    MakeLayout(kListingRecordSize, kTelegardFileEntry);
constinit const RecordLayout<VerboseRecord> kVerboseLayout =
    MakeLayout(kVerboseRecordSize, kTelegardVerbose);

// `b` must hold at least layout.size bytes, because neither the copy nor the indexing checks it.
// The record starts zeroed, so a member that the layout has no row for reads as 0, false or empty.
template <class R>
R Decode(const RecordLayout<R>& layout, std::span<const uint8_t> b) {
  R r{};
  // A layout never has more bytes than the record's room (each layout file
  // checks its sizes); the copy stays inside `raw` all the same.
  if constexpr (kHasRaw<R>)
    std::copy_n(b.begin(), std::min<size_t>(layout.size, r.raw.size()), r.raw.begin());
  for (const FieldSpec<R>& f : layout.fields) DecodeField(f, &b[f.offset], r);
  return r;
}

// `raw` has to go first: the fields then overwrite their own stretches, while in the other order
// the old bytes would undo every changed member. The two records without `raw` lose nothing, as
// their rows cover the record end to end: the file entry's Tail ends at 136 + 10 = 146, and the
// four verbose lines take 4 * 51 = 204.
template <class R>
void Encode(const RecordLayout<R>& layout, const R& r, std::span<uint8_t> b) {
  if constexpr (kHasRaw<R>)
    std::copy_n(r.raw.begin(), std::min<size_t>(layout.size, r.raw.size()), b.begin());
  for (const FieldSpec<R>& f : layout.fields) EncodeField(f, r, &b[f.offset]);
}

// Looks at the stored length bytes, since a decoded text is already cut to its capacity. A length
// byte of 200 in a field of capacity 80 is reported as 200 over 80; a field of capacity 255 can't
// be reported, as one byte holds no more.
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
    // Checked before any character is read, so that reading stays within the field's capacity.
    // Position 0 marks this fault, which is unambiguous because characters count from 1.
    if (length > f.capacity) return TextFault{f.name, length, f.capacity, 0, 0};
    // Other texts may hold control bytes; only their length matters here.
    if (!f.path) continue;
    for (uint8_t i = 1; i <= length; ++i) {
      const uint8_t c = b[f.offset + i];
      if (c < 0x20 || c == 0x7F) return TextFault{f.name, length, f.capacity, i, c};
    }
  }
  return std::nullopt;
}

// Shows an offending byte as two hex digits instead of copying it, so a control byte never reaches
// the message. snprintf cuts the text to fit `line`.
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

// Compares the names' characters, not their pointers. The result points into the layout's own
// table and lives as long as that table does.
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
  // The kind is tested because `capacity` is a byte width in most other rows: without it, an int16
  // field would claim room for 2 characters.
  return f != nullptr && f->kind == FieldKind::kText ? f->capacity : 0;
}

// The template bodies are in this source file, so other files can link only against the
// instantiations made here. A new record type needs its own line below.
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
// The wide record is 74 bytes but `raw` has room for 82, so its last 8 bytes stay zero.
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
// The header takes up a full 146-byte listing record, though only EntryCount is decoded; the other
// bytes travel in `raw`.
ListingHeader DecodeListingHeader(std::span<const uint8_t, kListingRecordSize> b) {
  return Decode(kListingHeaderLayout, b);
}
// `raw` is written out too, so a header not obtained by decoding must be zeroed first, as with
// `ListingHeader h{}`; its members have no default values.
void EncodeListingHeader(const ListingHeader& h, std::span<uint8_t, kListingRecordSize> b) {
  Encode(kListingHeaderLayout, h, b);
}
FileEntryRecord DecodeFileEntryRecord(std::span<const uint8_t, kListingRecordSize> b) {
  return Decode(kFileEntryLayout, b);
}
// With no `raw` to fall back on, Byte78 and Tail are what carry those bytes unchanged through a
// decode and encode.
void EncodeFileEntryRecord(const FileEntryRecord& e, std::span<uint8_t, kListingRecordSize> b) {
  Encode(kFileEntryLayout, e, b);
}
VerboseRecord DecodeVerboseRecord(std::span<const uint8_t, kVerboseRecordSize> b) {
  return Decode(kVerboseLayout, b);
}
void EncodeVerboseRecord(const VerboseRecord& v, std::span<uint8_t, kVerboseRecordSize> b) {
  Encode(kVerboseLayout, v, b);
}
// Writes 5666 bytes, leaving out the last 8 of `raw`, which is sized for the largest layout.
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
