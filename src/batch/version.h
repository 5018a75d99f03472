// The version plyswap-batch reports with --version; the one place it is set.
#pragma once

inline constexpr char plyswapBatchVersion[] = "1.0.0";
