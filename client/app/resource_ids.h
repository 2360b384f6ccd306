// resource_ids.h: the ids of the client program's resources, controls and commands.
#pragma once

constexpr int IDD_ABOUTBOX = 100;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr int IDD_QUORVELCLIENT_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;

constexpr int IDC_FAHRENHEIT = 1001;
constexpr int IDC_FAH2CEL = 1002;
constexpr int IDC_CEL2FAH = 1003;
constexpr int IDC_CELSIUS = 1005;
constexpr int IDC_CONVERT = 1007;

// The system-menu command of the About entry; the window system keeps the low four bits.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// File and product version of the program.
inline constexpr char kClientVersion[] = "1.0.0.1";
