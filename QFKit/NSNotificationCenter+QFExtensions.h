// Posting notifications on the main thread (the main run loop), at once or after a delay.
#pragma once

#include <string>

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

/// Hands the notification to the main run loop, which posts it through the default centre (after `delay`
/// seconds, scaled like every timer, when it is above 0). The caller waits for the post only when `waitUntilDone`
/// is YES and there is no delay; on the main thread itself the post then happens at once.
/// postNotificationNameToMainThread:object:userInfo:waitUntilDone:afterTimeInterval:
void postNotificationNameToMainThread(const std::string& name, const void* object = nullptr,
                                      const plat::Dictionary& userInfo = {}, bool waitUntilDone = true,
                                      double afterTimeInterval = 0, const plat::Value& objectValue = {});
