// Main-thread notifications.
#include "QFKit/NSNotificationCenter+QFExtensions.h"

#include <future>

#include "platform/Dispatch.h"

// Wraps the post in a closure and picks one of four routes: delayed, queued, run directly, or
// queued and waited for. A delay wins over waitUntilDone.
void postNotificationNameToMainThread(const std::string& name, const void* object, const plat::Dictionary& userInfo,
                                      bool waitUntilDone, double afterTimeInterval, const plat::Value& objectValue) {
    // Captures copies, since the closure may run after the caller returns; of object only the
    // pointer is copied.
    auto post = [=] { plat::NotificationCenter::defaultCenter().post(name, object, userInfo, objectValue); };
    auto& main = plat::RunLoop::main();
    if (afterTimeInterval > 0) {
        main.postDelayed(afterTimeInterval, post);
        return;
    }
    if (!waitUntilDone) {
        main.post(post);
        return;
    }
    // Waiting here for the main loop from its own thread would deadlock.
    if (&plat::RunLoop::current() == &main) {
        post();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    main.post([post, done] {
        post();
        done->set_value();
    });
    finished.wait();
}
