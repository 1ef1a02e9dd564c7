// The cache flush around each image write: the page cache dropped for the
// large image writes, and everything written before synced.
#pragma once

namespace upfw {

// 0, or -1 after "clean memory error!".
int flush_caches();

}  // namespace upfw
