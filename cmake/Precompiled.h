// The headers that most files of Vigilon include, parsed once per build
// tree (see BuildSpeed.cmake). Only headers that mean the same in every
// file: QtTest's change with the Qt modules a target links, and QtGui's and
// QtWidgets' make qApp a QGuiApplication or QApplication, so they stay out.
#pragma once

#include <QtCore/QtCore>
#include <QtNetwork/QtNetwork>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
