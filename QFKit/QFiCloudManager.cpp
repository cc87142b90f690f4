// QFiCloudManager.
#include "QFKit/QFiCloudManager.h"

// Defines the notification name; the class is inline in its header.
const char* const QFiCloudManagerDidReceiveUbiquityURL = "QFiCloudManagerDidReceiveUbiquityURL";
