// An error that travels inside a plat::Value (the user information of the old store's error notifications).
#pragma once

#include <memory>
#include <string>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace plat::cd {

class StoreErrorObject : public Object {
public:
    explicit StoreErrorObject(QFError error) : error_(std::move(error)) {}
    std::string className() const override { return "NSError"; }
    std::string description() const override { return error_.text(); }
    const QFError& error() const { return error_; }
    static Value valueWithError(const QFError& error) { return Value(std::make_shared<StoreErrorObject>(error)); }

private:
    QFError error_;
};

}  // namespace plat::cd
