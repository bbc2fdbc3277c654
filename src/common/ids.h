#pragma once

// Control ids of the main window. Workers find controls by these ids, so they never change.
enum ControlId : int {
    IDC_DEVICE_LABEL = 1,
    IDC_ADDRESS_EDIT = 103,
    IDC_SEARCH = 104,
    IDC_DEVICE_LIST = 105,
    IDC_PASTE = 106,
    IDC_ADDRESS_LIST = 107,
    IDC_TABS = 108,
    IDC_PUSH = 109,
    IDC_CLEAR_ADDRESS = 110,
    IDC_CLEAR_LIST = 111,
    IDC_DEDUPLICATE = 112,
    IDC_EXPORT = 113,
    IDC_IMPORT = 114,
    IDC_LOCAL_FILE = 115,
    // The playback page.
    IDC_PLAY_PAUSE = 116,
    IDC_STOP = 117,
    IDC_SEEK = 118,
    IDC_POSITION = 119,
    IDC_VOLUME = 120,
    IDC_MUTE = 121,
    IDC_TRANSPORT_STATE = 122,
    IDC_STATUS = 123,  // the status line under the pages
    IDC_PLAYBACK_DEVICE = 124,
    IDC_VOLUME_LABEL = 125,
    IDC_RELAY_MODE = 126,   // 转为TS流: auto, always, never
    IDC_RELAY_LABEL = 132,  // the label before the relay choice
    IDC_PREVIOUS_CHANNEL = 130,
    IDC_NEXT_CHANNEL = 131,
    // The address page's local media: the subtitle button, the queue's length beside the
    // local-file button, the chosen subtitle's name, the folder button.
    IDC_SUBTITLE = 127,
    IDC_QUEUE_COUNT = 140,
    IDC_SUBTITLE_NAME = 141,
    IDC_LOCAL_FOLDER = 142,
    IDC_QUEUE_PLACE = 143,  // the playback page: "2/7 NAME" while a queue plays
    IDC_ADD_DEVICE = 128,  // 添加设备…: a device by its address
};

// Items of the lists' right-click menus.
enum MenuId : int {
    IDM_RESTORE_BUILTIN_CHANNELS = 40001,  // the address list's menu
    IDM_FORGET_DEVICE = 40002,             // the device list's menu
};
