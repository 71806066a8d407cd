#pragma once
// Thread priorities with the Windows values the callers use: 2 highest,
// 1 above normal, 0 normal, -1 below normal, -2 lowest. On Linux they map to
// nice values of the calling thread; raising beyond what the user may is
// silently not done.

namespace telvano::platform {

inline constexpr int kPriorityHighest = 2;
inline constexpr int kPriorityNormal = 0;
inline constexpr int kPriorityBelowNormal = -1;

void SetCurrentThreadPriority(int priority);
int CurrentThreadPriority();

}  // namespace telvano::platform
