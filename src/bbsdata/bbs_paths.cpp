/*
 * Joins record fields into paths by plain concatenation; no separator is added, so directory
 * fields need their own trailing backslash.
 */
#include "bbsdata/bbs_paths.h"

namespace qx {

ShortString ReceiveDirOf(const StatusRecord& status) {
  return status.TempPath + "2\\";
}

ShortString ListingPathOf(const UploadAreaRecord& area, const ShortString& data_path) {
  const bool in_area = (area.AreaFlags & kAreaListingInAreaPath) != 0;
  return (in_area ? area.AreaPath : data_path) + area.ListingName + ".Dir";
}

}  // namespace qx
