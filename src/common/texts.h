#pragma once

// Every text the user sees is GBK (code page 936) and goes through the ANSI calls, so the
// Chinese texts are kept here as GBK bytes. The comment beside each gives it in UTF-8.
namespace texts {

inline constexpr char kWindowTitle[] = "Korvanstelle 1.1";

inline constexpr char kDeviceLabel[] =
    "\xcd\xb6\xc6\xc1\xc9\xe8\xb1\xb8\xc1\xd0\xb1\xed";     // 投屏设备列表
inline constexpr char kSearch[] = "\xcb\xd1\xcb\xf7";       // 搜索
inline constexpr char kPush[] = "\xcd\xc6\xcb\xcd";         // 推送
inline constexpr char kPaste[] = "\xd5\xb3\xcc\xf9";        // 粘贴
inline constexpr char kImport[] = "\xb5\xbc\xc8\xeb";       // 导入
inline constexpr char kDeduplicate[] = "\xb3\xfd\xd6\xd8";  // 除重
inline constexpr char kExport[] = "\xb5\xbc\xb3\xf6";       // 导出
inline constexpr char kClear[] = "\xc7\xe5\xbf\xd5";        // 清空
inline constexpr char kLocal[] = "\xb1\xbe\xb5\xd8";        // 本地
// 我是一个list表 (never displayed: a list view shows no window text)
inline constexpr char kListViewText[] = "\xce\xd2\xca\xc7\xd2\xbb\xb8\xf6list\xb1\xed";
inline constexpr char kTabAddress[] = "\xca\xe4\xc8\xeb\xb5\xd8\xd6\xb7";  // 输入地址
inline constexpr char kTabList[] = "\xb5\xd8\xd6\xb7\xc1\xd0\xb1\xed";     // 地址列表
inline constexpr char kColumnChannel[] = "\xc6\xb5\xb5\xc0";               // 频道
inline constexpr char kColumnAddress[] = "\xb5\xd8\xd6\xb7";               // 地址

inline constexpr char kListEmpty[] = "\xc1\xd0\xb1\xed\xce\xaa\xbf\xd5";  // 列表为空
inline constexpr char kNoTarget[] =
    "\xc3\xbb\xd3\xd0\xd1\xa1\xb6\xa8\xc4\xbf\xb1\xea";  // 没有选定目标
inline constexpr char kNoAddress[] =
    "\xc3\xbb\xd3\xd0\xd1\xa1\xb6\xa8\xb5\xd8\xd6\xb7";  // 没有选定地址
inline constexpr char kFailed[] = "\xca\xa7\xb0\xdc";    // 失败
// A renderer whose description named no usable AVTransport control URL.
inline constexpr char kNoControlAddress[] =
    "\xc9\xe8\xb1\xb8\xc3\xbb\xd3\xd0\xcc\xe1\xb9\xa9\xbf\xd8\xd6\xc6\xb5\xd8\xd6\xb7";  // 设备没有提供控制地址
inline constexpr char kFileNotFound[] = "\xd5\xd2\xb2\xbb\xb5\xbd\xce\xc4\xbc\xfe";  // 找不到文件
inline constexpr char kFileNotFoundImport[] =
    "\xd5\xd2\xb2\xbb\xb5\xbd\xce\xc4\xbc\xfe"
    "11111";  // 找不到文件11111
inline constexpr char kFileHeadError[] = "File head error";
inline constexpr char kCannotGetFileSize[] = "Cannot get file size";
inline constexpr char kCannotReadFile[] = "Cannot read file";

// 本地媒体服务器无法在端口 11661 上监听，本地文件无法推送
inline constexpr char kMediaPortUnavailable[] =
    "\xb1\xbe\xb5\xd8\xc3\xbd\xcc\xe5\xb7\xfe\xce\xf1\xc6\xf7\xce\xde\xb7\xa8\xd4\xda\xb6\xcb\xbf\xda"
    " 11661 "
    "\xc9\xcf\xbc\xe0\xcc\xfd\xa3\xac\xb1\xbe\xb5\xd8\xce\xc4\xbc\xfe\xce\xde\xb7\xa8\xcd\xc6\xcb\xcd";

// 本地文件路径过长: a local file whose path or address does not fit is refused, not cut.
inline constexpr char kLocalPathTooLong[] =
    "\xb1\xbe\xb5\xd8\xce\xc4\xbc\xfe\xc2\xb7\xbe\xb6\xb9\xfd\xb3\xa4";

// 写入文件失败: an export that could not be written whole; the file is left as it was.
inline constexpr char kCannotWriteFile[] = "\xd0\xb4\xc8\xeb\xce\xc4\xbc\xfe\xca\xa7\xb0\xdc";

// Search and Push, when the network library does not start or gives no socket; and Push,
// when the renderer does not take the first request (Stop). Users of renderers have seen
// these for years.
inline constexpr char kNetworkStartupFailed[] = "WSAStartup Failed!";
inline constexpr char kNetworkStartupCaption[] = "Error!";
inline constexpr char kSocketCreationFailed[] = "Socket creation failed!";
inline constexpr char kStopSendFailed[] = "send failed with error";
inline constexpr char kStopSendCaption[] = "URL";
inline constexpr char kStopClosed[] = "0000";
inline constexpr char kStopUnread[] = "-1";

inline constexpr char kCaptionError[] = "ERROR";
inline constexpr char kCaptionPlaylist[] = "Error";

}  // namespace texts
