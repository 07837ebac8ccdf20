#pragma once

#include <memory>

class QThread;

// The one way a thread of ours ends: its event loop asked to quit, waited
// for, then the thread deleted, at once or, where objects moved to it are
// to go with it (`deleteLater` on its `finished`), once the caller's event
// loop has run their deferred deletions. `thread` is cleared; null is fine.
enum class ThreadDeletion { Now, Later };
void end_thread(QThread *&thread, ThreadDeletion deletion = ThreadDeletion::Now);

// The same end, as the deleter of a thread held by its type.
struct ThreadEnd
{
    void operator()(QThread *thread) const { end_thread(thread); }
};
// A thread of ours that ends, waited for, when its holder resets it or goes.
using OwnedThread = std::unique_ptr<QThread, ThreadEnd>;
