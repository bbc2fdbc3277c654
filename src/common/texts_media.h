#pragma once

// The texts of local media (subtitles, the queue, dropped files), GBK like every text the
// window shows (see texts.h); the comment beside each gives it in UTF-8.
namespace texts {

// The button that picks the subtitle of a local video.
inline constexpr char kSubtitleButton[] = "\xd7\xd6\xc4\xbb\xa1\xad";  // 字幕…
// Before the subtitle's name beside the button.
inline constexpr char kSubtitleShown[] = "\xd7\xd6\xc4\xbb\xa3\xba";  // 字幕：
inline constexpr char kSubtitleNone[] = "\xd7\xd6\xc4\xbb\xa3\xba\xce\xde";  // 字幕：无
// A subtitle refused: above the size a TV could hold.
inline constexpr char kSubtitleTooLarge[] = "\xd7\xd6\xc4\xbb\xce\xc4\xbc\xfe\xb9\xfd\xb4\xf3\xa3\xac\xce\xb4\xca\xb9\xd3\xc3";  // 字幕文件过大，未使用
// binary bytes, not text
inline constexpr char kSubtitleNotText[] = "\xd7\xd6\xc4\xbb\xce\xc4\xbc\xfe\xb2\xbb\xca\xc7\xce\xc4\xb1\xbe\xa3\xac\xce\xb4\xca\xb9\xd3\xc3";  // 字幕文件不是文本，未使用
inline constexpr char kSubtitleEmpty[] = "\xd7\xd6\xc4\xbb\xce\xc4\xbc\xfe\xce\xaa\xbf\xd5\xa3\xac\xce\xb4\xca\xb9\xd3\xc3";  // 字幕文件为空，未使用
// text, but no timings in it
inline constexpr char kSubtitleNoCues[] = "\xd7\xd6\xc4\xbb\xce\xc4\xbc\xfe\xd6\xd0\xc3\xbb\xd3\xd0\xd7\xd6\xc4\xbb\xa3\xac\xce\xb4\xca\xb9\xd3\xc3";  // 字幕文件中没有字幕，未使用
inline constexpr char kSubtitleUnreadable[] = "\xd7\xd6\xc4\xbb\xce\xc4\xbc\xfe\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xa3\xac\xce\xb4\xca\xb9\xd3\xc3";  // 字幕文件无法打开，未使用
// After a push to a Whisperplay receiver of a video that has a subtitle.
inline constexpr char kReceiverNoSubtitle[] = "\xa3\xa8\xb4\xcb\xbd\xd3\xca\xd5\xc6\xf7\xb2\xbb\xcf\xd4\xca\xbe\xd7\xd6\xc4\xbb\xa3\xa9";  // （此接收器不显示字幕）
// The button that takes a folder's media as the queue.
inline constexpr char kFolder[] = "\xce\xc4\xbc\xfe\xbc\xd0";  // 文件夹
inline constexpr char kNoMediaInFolder[] = "\xce\xc4\xbc\xfe\xbc\xd0\xd6\xd0\xc3\xbb\xd3\xd0\xbf\xc9\xb2\xa5\xb7\xc5\xb5\xc4\xce\xc4\xbc\xfe";  // 文件夹中没有可播放的文件
// A queued file that does not open; its name follows.
inline constexpr char kSkipped[] = "\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xa3\xac\xd2\xd1\xcc\xf8\xb9\xfd\xa3\xba";  // 无法打开，已跳过：
// The playback page's previous/next buttons while a queue of files plays.
inline constexpr char kPreviousItem[] = "\xc9\xcf\xd2\xbb\xb8\xf6";  // 上一个
inline constexpr char kNextItem[] = "\xcf\xc2\xd2\xbb\xb8\xf6";      // 下一个
inline constexpr char kQueueEnded[] = "\xb2\xa5\xb7\xc5\xc1\xd0\xb1\xed\xd2\xd1\xbd\xe1\xca\xf8";  // 播放列表已结束

}  // namespace texts
