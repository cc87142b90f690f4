// Messages between the service and its clients: framing (a 4-byte big-endian length, then a binary property list),
// the message dictionary, per-selector argument schemas and typed values that travel as dictionaries with "$class".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/QFError.h"
#include "platform/Value.h"

namespace ipc {

/// Frames of 0 bytes or longer than this are refused.
inline constexpr uint32_t kMaxFrameBytes = 64u * 1024 * 1024;

enum class MessageKind { Call, Reply, Callback };

/// One frame's content: {"kind", "seq", "selector", "args"}. Nil arguments are Value(); an argument list shorter than
/// the selector's schema reads as nil for the rest.
struct Message {
    MessageKind kind = MessageKind::Call;
    uint64_t seq = 0;
    std::string selector;
    plat::Array args;
};

/// A value that travels as a dictionary tagged with its class name under "$class".
class Codable : public plat::Object {
public:
    /// The dictionary form without "$class"; property-list values only.
    virtual plat::Dictionary encodeForConnection() const = 0;
};

/// Makes an object from the dictionary form of its class; null when the dictionary is not a valid instance.
/// A decoder must check every value it takes: the dictionary comes from a peer and is not trusted.
using ClassDecoder = std::function<plat::ObjectPtr(const plat::Dictionary&)>;

/// Registers the decoder of a class name (thread-safe; a later registration replaces an earlier one).
/// "NSError" is registered from the start.
void registerClass(const std::string& className, ClassDecoder decoder);

/// An error as a typed value of class "NSError" {domain, code, description}.
class ErrorValue : public Codable {
public:
    explicit ErrorValue(QFError error) : error_(std::move(error)) {}
    std::string className() const override { return "NSError"; }
    std::string description() const override { return error_.text(); }
    plat::Dictionary encodeForConnection() const override;
    const QFError& error() const { return error_; }

private:
    QFError error_;
};

/// The error as an argument: nil when it is not set.
plat::Value errorArgument(const QFError& error);
/// The error carried by an argument; an unset error for nil or anything else.
QFError errorFromArgument(const plat::Value& value);

/// What one argument may be.
struct ArgSpec {
    enum Kind : unsigned {
        Nil = 1,
        Bool = 2,
        Number = 4,
        String = 8,
        Data = 16,
        Array = 32,
        Dictionary = 64,
        Typed = 128,
    };
    unsigned kinds = 0;
    /// Classes a Typed argument may have.
    std::vector<std::string> classes;
    /// A further check of a plain value (for example the element types of a collection); none accepts all.
    std::function<bool(const plat::Value&)> check;
};

/// One method of an interface: its arguments, and for a method with a reply the reply's arguments.
struct MethodSchema {
    std::vector<ArgSpec> args;
    /// None for one-way messages (callbacks).
    std::optional<std::vector<ArgSpec>> reply;
};

/// The methods a side accepts, by selector.
class Interface {
public:
    Interface(std::string name, std::map<std::string, MethodSchema> methods)
        : name_(std::move(name)), methods_(std::move(methods)) {}
    const std::string& name() const { return name_; }
    const MethodSchema* method(const std::string& selector) const;

private:
    std::string name_;
    std::map<std::string, MethodSchema> methods_;
};

/// The binary property list of a message, without the length prefix. Fails for arguments with no property-list form.
std::optional<plat::Data> encodeMessage(const Message& message, QFError* error = nullptr);
/// The length prefix and the encoded message.
std::optional<plat::Data> encodeFrame(const Message& message, QFError* error = nullptr);

/// Parses a frame's body into a message; typed arguments stay in their dictionary form until validated.
/// Nil with a reason when the body is not a message.
std::optional<Message> decodeMessage(const plat::Data& body, std::string* reason);

/// Checks arguments against a schema, pads missing ones with nil and decodes typed values of allowed classes.
/// Nil with a reason when an argument is not allowed.
std::optional<plat::Array> validateArguments(const plat::Array& args, const std::vector<ArgSpec>& schema,
                                             std::string* reason);

}  // namespace ipc
