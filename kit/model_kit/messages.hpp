/*
 * User-facing Chinese texts of the library's failures, one for each code in codes::* and under the
 * same name; client.cpp fills the ones with marks, and validate copies the two without marks as
 * they stand.
 */
#pragma once
// The user-facing texts of the failures; "{}" marks are filled with fmt::format.

#include <string_view>

namespace model_kit::messages {

inline constexpr std::string_view missing_key = "未配置 API Key(设置 → AI)";
inline constexpr std::string_view missing_model = "未配置模型名(设置 → AI)";
inline constexpr std::string_view client_failed = "HTTP 客户端初始化失败:{}";
// The first mark takes the outermost cause's text, the second the text of error_root of the chain.
inline constexpr std::string_view request_failed = "AI 请求失败:{}(根因: {})";
inline constexpr std::string_view read_failed = "AI 响应读取失败(HTTP {}):{}";
inline constexpr std::string_view not_json =
    "AI 响应非 JSON(HTTP {}),请检查 API 地址与协议设置;响应开头:{}";
inline constexpr std::string_view http_error = "AI 服务错误 HTTP {} {}";
inline constexpr std::string_view bad_shape = "响应缺少 choices[0].message.content";
inline constexpr std::string_view empty_response = "AI 返回空内容";

}  // namespace model_kit::messages
