// LoadColourTable: USER.LST record 0 (2089 bytes), Colours at offset 371.
#include "bbsdata/context_records.h"

#include <vector>

#include "bbsdata/records.h"
#include "platform/record_file.h"

namespace qx {

void LoadColourTable(Machine& m, const ShortString& path, std::array<uint8_t, 20>& colour_table) {
  std::vector<uint8_t> bytes(kUserRecordSize);
  RecordFile f(m, kUserRecordSize);
  f.Open(path);
  f.Seek(0);
  f.Read(bytes.data());
  f.Close();
  UserRecord record =
      DecodeUserRecord(std::span<const uint8_t, kUserRecordSize>(bytes.data(), bytes.size()));
  colour_table = record.Colours;
}

}  // namespace qx
