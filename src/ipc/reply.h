#pragma once
// Replies on the service pipe: {"status":"ok","data":…}, {"status":"err","code":…,"message":…}
// or, inside an engine stream, {"status":"event","event":…,"data":…}. Also the service's
// status record. Portable C++ (no Windows headers).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorlent::ipc {

inline constexpr std::uint32_t protocol_version = 6;
inline constexpr std::string_view service_version = "1.2.0";

namespace reply {
struct Ok {
    nlohmann::ordered_json data;
};
struct Err {
    std::string code;
    std::string message;
};
struct Event {
    std::string event;
    nlohmann::ordered_json data;
};
}  // namespace reply

using IpcResponse = std::variant<reply::Ok, reply::Err, reply::Event>;

struct ServiceStatusData {
    std::uint32_t protocol_version = 0;
    std::string service_version;
    bool engine_present = false;
    bool elevated = false;
    bool operator==(const ServiceStatusData&) const = default;
};

// Compact JSON; objects inside data go out with their keys in ascending byte order.
// Throws nlohmann::ordered_json::exception when a text is not valid UTF-8.
std::string serialize_ipc_response(const IpcResponse& response);

struct ResponseRead {
    std::optional<IpcResponse> response;
    std::string fault;  // the reader's description when response is empty
};
ResponseRead deserialize_ipc_response(std::string_view body);

struct StatusRead {
    std::optional<ServiceStatusData> status;
    std::string fault;
};
StatusRead parse_service_status_data(const nlohmann::ordered_json& data);
// The generic value keeps one of two equal keys; this finds a key that the status record
// in an ok reply's data names twice, which makes the record unreadable.
std::optional<std::string> repeated_status_key(std::string_view reply_body);

// The status record as the service sends it (a generic JSON object).
nlohmann::ordered_json status_reply_data(const ServiceStatusData& status);

// Small builders the service's handlers share.
IpcResponse error_reply(std::string code, std::string message);
IpcResponse ok_true_reply();

}  // namespace vorlent::ipc
