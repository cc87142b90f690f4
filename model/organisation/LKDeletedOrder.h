// LKDeletedOrder: the mark of an eBay order ID that the user deleted, so that it is not fetched again.
#pragma once

#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"

/// A deleted order's ID, indexed. Never deleted automatically.
class LKDeletedOrder : public sdb::Record<LKDeletedOrder, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    std::optional<std::string> orderID() const { return orderID_; }
    void setOrderID(std::optional<std::string> v) { assign<&LKDeletedOrder::setOrderID>(orderID_, std::move(v)); }

private:
    std::optional<std::string> orderID_;
};
