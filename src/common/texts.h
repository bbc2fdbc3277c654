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

// The playback page and the status line.
inline constexpr char kTabPlayback[] = "\xb2\xa5\xb7\xc5\xbf\xd8\xd6\xc6";  // 播放控制
inline constexpr char kPause[] = "\xd4\xdd\xcd\xa3";  // 暂停
inline constexpr char kPlay[] = "\xb2\xa5\xb7\xc5";  // 播放
inline constexpr char kStop[] = "\xcd\xa3\xd6\xb9";  // 停止
inline constexpr char kMute[] = "\xbe\xb2\xd2\xf4";  // 静音
inline constexpr char kVolume[] = "\xd2\xf4\xc1\xbf";  // 音量
// The playback page before the first push.
inline constexpr char kNoPlaybackDevice[] = "\xc9\xd0\xce\xb4\xcd\xc6\xcb\xcd\xb5\xbd\xc8\xce\xba\xce\xc9\xe8\xb1\xb8";  // 尚未推送到任何设备
// A Whisperplay receiver: it takes a URL and nothing more.
inline constexpr char kCannotControl[] = "\xb4\xcb\xc9\xe8\xb1\xb8\xce\xde\xb7\xa8\xd4\xda\xd5\xe2\xc0\xef\xbf\xd8\xd6\xc6";  // 此设备无法在这里控制
inline constexpr char kStatePlaying[] = "\xd5\xfd\xd4\xda\xb2\xa5\xb7\xc5";  // 正在播放
inline constexpr char kStatePaused[] = "\xd2\xd1\xd4\xdd\xcd\xa3";  // 已暂停
inline constexpr char kStateStopped[] = "\xd2\xd1\xcd\xa3\xd6\xb9";  // 已停止
inline constexpr char kStateTransitioning[] = "\xd5\xfd\xd4\xda\xbb\xba\xb3\xe5";  // 正在缓冲
inline constexpr char kStateNoMedia[] = "\xc3\xbb\xd3\xd0\xc3\xbd\xcc\xe5";  // 没有媒体
inline constexpr char kStateNoAnswer[] = "\xc9\xe8\xb1\xb8\xce\xde\xd3\xa6\xb4\xf0";  // 设备无应答
inline constexpr char kStateError[] = "\xc9\xe8\xb1\xb8\xb1\xa8\xb8\xe6\xb4\xed\xce\xf3";  // 设备报告错误
// Between a state and what it is about on the status line.
inline constexpr char kStatusSeparator[] = "\xa3\xba";  // ：
// Status line texts of a push; the device's name follows each.
inline constexpr char kStatusPushing[] = "\xd5\xfd\xd4\xda\xcd\xc6\xcb\xcd\xb5\xbd ";  // 正在推送到 
inline constexpr char kStatusPushed[] = "\xd2\xd1\xcd\xc6\xcb\xcd\xb5\xbd ";  // 已推送到 
inline constexpr char kStatusPushFailed[] = "\xcd\xc6\xcb\xcd\xca\xa7\xb0\xdc\xa3\xba";  // 推送失败：
inline constexpr char kStatusUnreachable[] = "\xce\xde\xb7\xa8\xc1\xac\xbd\xd3\xa3\xba";  // 无法连接：

// The choice beside Push, and what the status line says of a relayed live channel (the
// channel's name and the relay's variant or message follow).
inline constexpr char kRelayLabel[] = "\xd7\xaa\xce\xaaTS\xc1\xf7";  // 转为TS流
inline constexpr char kRelayAuto[] = "\xd7\xd4\xb6\xaf";            // 自动
inline constexpr char kRelayAlways[] = "\xd7\xdc\xca\xc7";          // 总是
inline constexpr char kRelayNever[] = "\xb4\xd3\xb2\xbb";           // 从不
inline constexpr char kStatusRelaying[] = "\xd7\xaa\xb2\xa5\xd6\xd0\xa3\xba";  // 转播中：
inline constexpr char kStatusRelayFailed[] =
    "\xd7\xaa\xb2\xa5\xca\xa7\xb0\xdc\xa3\xba";  // 转播失败：
// Zapping on the playback page.
inline constexpr char kPreviousChannel[] = "\xc9\xcf\xd2\xbb\xc6\xb5\xb5\xc0";  // 上一频道
inline constexpr char kNextChannel[] = "\xcf\xc2\xd2\xbb\xc6\xb5\xb5\xc0";      // 下一频道

}  // namespace texts
