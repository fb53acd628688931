// The building blocks of the record tables: one row per field, made from the
// member it decodes into, and the check that every row lies inside its
// record.  Each layout's tables are a file of their own (layout_*.cpp);
// the file base's, which every Telegard layout shares, are here.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "bbsdata/records.h"

namespace qx {

template <class M>
struct FieldMemberOf;
template <class R, class T>
struct FieldMemberOf<T R::*> {
  using Record = R;
  using Type = T;
};
template <auto M>
using FieldRecordOf = typename FieldMemberOf<decltype(M)>::Record;
template <auto M>
using FieldTypeOf = typename FieldMemberOf<decltype(M)>::Type;

template <auto M>
void* FieldAt(FieldRecordOf<M>& r) {
  return &(r.*M);
}
template <auto M, size_t I>
void* FieldAtElement(FieldRecordOf<M>& r) {
  return &(r.*M)[I];
}

// The text members that are DOS paths or file names, whatever the layout.
template <auto M>
constexpr bool FieldIsPath() {
  if constexpr (std::is_same_v<FieldRecordOf<M>, StatusRecord>) {
    return M == &StatusRecord::DataPath || M == &StatusRecord::TempPath ||
           M == &StatusRecord::HsLinkDir;
  } else if constexpr (std::is_same_v<FieldRecordOf<M>, UploadAreaRecord>) {
    return M == &UploadAreaRecord::ListingName || M == &UploadAreaRecord::AreaPath ||
           M == &UploadAreaRecord::UploadPath;
  } else {
    return false;
  }
}

template <auto M>
constexpr FieldSpec<FieldRecordOf<M>> FieldText(uint32_t offset, uint16_t capacity,
                                                const char* name) {
  static_assert(std::is_same_v<FieldTypeOf<M>, ShortString>);
  return {offset, FieldKind::kText, capacity, 0, name, &FieldAt<M>, FieldIsPath<M>()};
}
template <auto M, size_t I>
constexpr FieldSpec<FieldRecordOf<M>> FieldTextElement(uint32_t offset, uint16_t capacity,
                                                       const char* name) {
  static_assert(std::is_same_v<typename FieldTypeOf<M>::value_type, ShortString>);
  return {offset, FieldKind::kText, capacity, 0, name, &FieldAtElement<M, I>};
}
template <auto M>
constexpr FieldSpec<FieldRecordOf<M>> FieldByte(uint32_t offset, const char* name) {
  static_assert(std::is_same_v<FieldTypeOf<M>, uint8_t>);
  return {offset, FieldKind::kByte, 1, 0, name, &FieldAt<M>};
}
template <auto M>
constexpr FieldSpec<FieldRecordOf<M>> FieldInt16(uint32_t offset, const char* name) {
  static_assert(std::is_same_v<FieldTypeOf<M>, int16_t>);
  return {offset, FieldKind::kInt16, 2, 0, name, &FieldAt<M>};
}
template <auto M>
constexpr FieldSpec<FieldRecordOf<M>> FieldInt32(uint32_t offset, const char* name) {
  static_assert(std::is_same_v<FieldTypeOf<M>, int32_t>);
  return {offset, FieldKind::kInt32, 4, 0, name, &FieldAt<M>};
}
// `width` bytes of the member (all of it when 0).
template <auto M>
constexpr FieldSpec<FieldRecordOf<M>> FieldBytes(uint32_t offset, const char* name,
                                                 uint16_t width = 0) {
  using T = FieldTypeOf<M>;
  static_assert(std::is_same_v<typename T::value_type, uint8_t>);
  constexpr uint16_t kAll = static_cast<uint16_t>(std::tuple_size_v<T>);
  return {offset, FieldKind::kBytes, width == 0 || width > kAll ? kAll : width, 0,
          name,   &FieldAt<M>};
}
template <auto M>
constexpr FieldSpec<FieldRecordOf<M>> FieldElement(uint32_t set_offset, uint8_t element,
                                                   const char* name) {
  static_assert(std::is_same_v<FieldTypeOf<M>, bool>);
  return {set_offset, FieldKind::kSetElement, 0, element, name, &FieldAt<M>};
}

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
template <class R, size_t N>
constexpr RecordLayout<R> MakeLayout(uint32_t size, const FieldSpec<R> (&fields)[N]) {
  return RecordLayout<R>{size, std::span<const FieldSpec<R>>(fields, N)};
}

// Telegard's file base, the same from 2.5 on: listing header and entry
// (146 bytes, ulfrec), VERBOSE.DAT (204, verbrec).

inline constexpr FieldSpec<ListingHeader> kTelegardListingHeader[] = {
    FieldInt16<&ListingHeader::EntryCount>(79, "EntryCount"),
};
inline constexpr FieldSpec<FileEntryRecord> kTelegardFileEntry[] = {
    FieldText<&FileEntryRecord::FileName>(0, 12, "FileName"),
    FieldText<&FileEntryRecord::Description>(13, 60, "Description"),
    FieldInt16<&FileEntryRecord::FilePoints>(74, "FilePoints"),
    FieldInt16<&FileEntryRecord::AccessCount>(76, "AccessCount"),
    FieldByte<&FileEntryRecord::Byte78>(78, "Byte78"),
    FieldInt16<&FileEntryRecord::Blocks>(79, "Blocks"),
    FieldInt16<&FileEntryRecord::UploaderNumber>(81, "UploaderNumber"),
    FieldText<&FileEntryRecord::UploaderName>(83, 36, "UploaderName"),
    FieldText<&FileEntryRecord::UploadDate>(120, 8, "UploadDate"),
    FieldInt16<&FileEntryRecord::UploadDay>(129, "UploadDay"),
    FieldInt32<&FileEntryRecord::VerbosePointer>(131, "VerbosePointer"),
    FieldByte<&FileEntryRecord::FileStatus>(135, "FileStatus"),
    FieldBytes<&FileEntryRecord::Tail>(136, "Tail"),
};
inline constexpr FieldSpec<VerboseRecord> kTelegardVerbose[] = {
    FieldTextElement<&VerboseRecord::Lines, 0>(0, 50, "Lines[0]"),
    FieldTextElement<&VerboseRecord::Lines, 1>(51, 50, "Lines[1]"),
    FieldTextElement<&VerboseRecord::Lines, 2>(102, 50, "Lines[2]"),
    FieldTextElement<&VerboseRecord::Lines, 3>(153, 50, "Lines[3]"),
};
static_assert(FieldsFit(kTelegardFileEntry, kListingRecordSize));
static_assert(FieldsFit(kTelegardVerbose, kVerboseRecordSize));

// Telegard 2.5's records that its Linux port keeps as they are: LASTON.DAT
// (82 bytes, lcallers), STRING.DAT (3080, fstringrec) and UPLOADS.DAT (237,
// ulrec).  The field of each row follows it.
inline constexpr FieldSpec<LastOnRecord> kTelegard25LastOn[] = {
    FieldInt16<&LastOnRecord::UserNumber>(39, "UserNumber"),  // number, after callernum, name
};
inline constexpr FieldSpec<StringRecord> kTelegard25Strings[] = {
    FieldText<&StringRecord::PausePrompt>(730, 80, "PausePrompt"),  // pause, after echoc
};
inline constexpr FieldSpec<UploadAreaRecord> kTelegard25Areas[] = {
    FieldText<&UploadAreaRecord::AreaName>(0, 40, "AreaName"),         // name
    FieldText<&UploadAreaRecord::ListingName>(41, 12, "ListingName"),  // filename
    FieldText<&UploadAreaRecord::AreaPath>(54, 40, "AreaPath"),        // dlpath
    FieldText<&UploadAreaRecord::UploadPath>(95, 40, "UploadPath"),    // ulpath
    FieldInt16<&UploadAreaRecord::MaxFiles>(136, "MaxFiles"),          // maxfiles
    FieldByte<&UploadAreaRecord::ArchiveType>(159, "ArchiveType"),     // arctype
    FieldByte<&UploadAreaRecord::CommentType>(160, "CommentType"),     // cmttype
    FieldByte<&UploadAreaRecord::AreaFlags>(163, "AreaFlags"),         // fbstat
};
static_assert(FieldsFit(kTelegard25LastOn, 82) && FieldsFit(kTelegard25Strings, 3080) &&
              FieldsFit(kTelegard25Areas, kUploadAreaRecordSize));
static_assert(82 <= kLastOnRecordRoom && 3080 <= kStringRecordRoom);

}  // namespace qx
