#pragma once

#include <memory>

class QThread;

namespace platform {

// How a thread of ours is deleted once it has ended: at once, or, where
// objects moved to it are to go with it (`deleteLater` on its `finished`)
// or queued calls may still name it, once the caller's event loop has run.
enum class ThreadDeletion { Now, Later };

// The one way a thread of ours ends, as the deleter of a thread held by its
// type: its event loop asked to quit, waited for, then the thread deleted.
struct ThreadEnd
{
    ThreadDeletion deletion = ThreadDeletion::Now;
    void operator()(QThread *thread) const;
};
// A thread of ours that ends, waited for, when its holder resets it or goes.
using OwnedThread = std::unique_ptr<QThread, ThreadEnd>;

} // namespace platform
