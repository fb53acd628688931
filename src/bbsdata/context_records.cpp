// LoadColourTable: USER.LST record 0, Colours as the layout places them.
#include "bbsdata/context_records.h"

#include <vector>

#include "platform/record_file.h"

namespace qx {

void LoadColourTable(Machine& m, const BbsLayout& layout, const ShortString& path,
                     std::array<uint8_t, 20>& colour_table) {
  std::vector<uint8_t> bytes(layout.user.size);
  RecordFile f(m, layout.user.size);
  f.Open(path);
  f.Seek(0);
  f.Read(bytes.data());
  f.Close();
  colour_table = Decode(layout.user, bytes).Colours;
}

}  // namespace qx
