// Which file systems report their changes (files.h), on Windows.
#include "velkin/util/files.h"

namespace velkin::files {

#ifdef _WIN32
// No answer is kept on the strength of change events on Windows yet; a local
// NTFS volume will say yes once the editor watches folders there.
bool change_events_reliable(const fs::path&) { return false; }
#endif

}  // namespace velkin::files
