// Which file systems report their changes (files.h). Linux names the file
// system of a folder by the magic number statfs gives; the list admits only
// file systems whose every change passes through this kernel.
#include "velkin/util/files.h"

#ifdef __linux__
#include <sys/vfs.h>

#include <cstdint>
#endif

namespace velkin::files {

#ifdef __linux__

bool change_events_reliable(const fs::path& p) {
    // Values of <linux/magic.h> (and ZFS's own), spelled out so that a
    // kernel header without one of them still builds.
    static constexpr std::uint32_t LOCAL[] = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0x01021994,  // tmpfs
        0x858458F6,  // ramfs
        0xF2F52010,  // f2fs
        0x52654973,  // reiserfs
        0x3153464A,  // jfs
        0x2FC12FC1,  // zfs
        0x794C7630,  // overlayfs (containers)
        0x4D44,      // vfat (memory cards, USB sticks)
        0x2011BAB0,  // exfat
        0x7366746E,  // ntfs3 (the kernel's own NTFS driver; ntfs-3g is FUSE)
        0x5346544E,  // ntfs (the old kernel driver)
        0x482B,      // hfsplus
    };
    struct statfs st {};
    if (::statfs(p.c_str(), &st) != 0) return false;
    auto type = static_cast<std::uint32_t>(st.f_type);
    for (std::uint32_t local : LOCAL)
        if (type == local) return true;
    return false;
}

#else

// Change events are watched on Linux only; elsewhere nothing is kept.
bool change_events_reliable(const fs::path&) { return false; }

#endif

}  // namespace velkin::files
