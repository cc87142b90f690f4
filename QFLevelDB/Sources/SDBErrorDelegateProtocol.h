// SDBErrorDelegateProtocol: told of every failed raw read, write and delete of a store context.
#pragma once

#include "platform/QFError.h"

class SDBContext;

class SDBErrorDelegateProtocol {
public:
    virtual ~SDBErrorDelegateProtocol() = default;
    /// handleError:context:
    virtual void handleError(const QFError& error, SDBContext& context) = 0;
};
