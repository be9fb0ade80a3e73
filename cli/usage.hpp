#pragma once
// The help text of the command-line tool, printed as it stands plus one line feed.
// Its "%APPDATA%" line stays as users have always read it; APPDATA is still honoured.

#include <string_view>

namespace cli {

inline constexpr std::string_view kUsage =
    R"usage(tavrin — Tavrin 命令行:查询/取回/复制/导出剪贴板历史

用法: tavrin <命令> [参数]

命令:
  list    列出历史条目(默认 20 条,固定条目优先)
          [--limit N] [--search 关键词] [--type text|rich|image|files] [--json]
  get     输出条目内容          get <id> [--json] [--out FILE]
          (图片条目必须 --out 导出 PNG;文件条目逐行输出路径)
  copy    把条目按原格式写回系统剪贴板   copy <id>
  export  导出全部文本条目为 txt        export [--out FILE]
  stats   统计信息              stats [--json]

其他:
  --help / -h     显示本帮助
  --version / -V  显示版本

数据目录: %APPDATA%\com.tavrin.app(可用环境变量 TAVRIN_APP_DATA_DIR 覆盖)。
与 GUI 共用同一 SQLite(WAL),GUI 运行时可安全并发读取。
退出码: 0 成功;1 运行错误(如条目不存在);2 用法错误。)usage";

}  // namespace cli
