#pragma once

// Texts of what the window keeps between runs and of the devices it remembers, as the
// window shows them (UTF-16: the menus and the status line take them as they are).
namespace texts {

inline constexpr char16_t kRestoreBuiltinChannels[] = u"恢复内置频道";
inline constexpr char16_t kForgetDevice[] = u"移除设备";
inline constexpr char16_t kAddDevice[] = u"添加设备…";
// The same for the button, which is made with the ANSI (GBK) calls as the other controls.
inline constexpr char kAddDeviceButton[] = "\xcc\xed\xbc\xd3\xc9\xe8\xb1\xb8\xa1\xad";  // 添加设备…
inline constexpr char16_t kOfflineMark[] = u"（离线）";
// The settings file could not be read: where it was put, then that defaults are used.
inline constexpr char16_t kSettingsSetAside[] = u"设置文件无法读取，已移到 ";
inline constexpr char16_t kSettingsDefaults[] = u"；这次使用默认设置。";
inline constexpr char16_t kSettingsNotSaved[] = u"无法保存设置：";
inline constexpr char16_t kSettingsNoFolder[] = u"没有可用的设置文件夹，设置不会保存。";
// Adding a device by its address.
inline constexpr char16_t kAddingDevice[] = u"正在查找设备：";
inline constexpr char16_t kDeviceAdded[] = u"已添加设备：";
inline constexpr char16_t kNoDeviceAt[] = u"在此地址没有找到设备：";
inline constexpr char16_t kTried[] = u"已尝试：";
inline constexpr char16_t kNotAnAddress[] = u"不是设备地址（请输入 IP、IP:端口 或 http://IP:端口/路径）：";

}  // namespace texts
