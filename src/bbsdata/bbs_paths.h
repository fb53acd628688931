// Where the door and the inspector find a BBS's files, built from its
// records with the fields exactly as stored.
#pragma once

#include "bbsdata/records.h"
#include "platform/short_string.h"

namespace qx {

// The directory the transfer program receives into: TempPath + "2\".
ShortString ReceiveDirOf(const StatusRecord& status);

// An area's listing: AreaPath or DataPath (the area's flag says which),
// then ListingName and ".Dir".
ShortString ListingPathOf(const UploadAreaRecord& area, const ShortString& data_path);

}  // namespace qx
