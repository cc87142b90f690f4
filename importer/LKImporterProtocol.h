// The two protocols between the service and its clients as connection interfaces: the importer protocol the service
// exports (seven methods with replies) and the callback protocol the client exports (progress).
#pragma once

#include "platform/ipc/Message.h"

inline constexpr const char* kSetLoggingEnabledSelector = "setLoggingEnabled:withCompletionBlock:";
inline constexpr const char* kGetUsedLogFilePathSelector = "getUsedLogFilePathWithCompletionBlock:";
inline constexpr const char* kLookForCompleteDatabaseSelector = "lookForCompleteDatabaseWithCompletionBlock:";
inline constexpr const char* kReadDefaultsSelector = "readDefaultsFromLotkeeper6WithCompletionBlock:";
inline constexpr const char* kGetBusinessProfilesSiteIDsSelector =
    "getBusinessProfilesSiteIDsFromLotkeeper6WithCompletionBlock:";
inline constexpr const char* kImportCompleteDatabaseSelector = "importCompleteDatabaseWithAccountIDMapping:reply:";
inline constexpr const char* kImportItemSelector = "importItemAtBookmarkData:reply:";
inline constexpr const char* kUpdateImporterProgressSelector = "updateImporterProgress:";
/// One-way, with a flag: YES when a call starts waiting for another connection's import, NO when it goes on.
inline constexpr const char* kUpdateImporterWaitingSelector = "updateImporterWaiting:";

/// Lotkeeper6ImporterProtocol: argument and reply types of the seven methods. Journals and errors are decoded only
/// in the replies that declare them.
const ipc::Interface& Lotkeeper6ImporterProtocolInterface();
/// Lotkeeper6ImporterCallbackProtocol: the one-way progress and waiting messages.
const ipc::Interface& Lotkeeper6ImporterCallbackProtocolInterface();
