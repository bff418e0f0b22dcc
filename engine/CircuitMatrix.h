#pragma once

#include <Eigen/Core>

// Single-precision matrices and vectors with inline storage for at most 28 rows and columns.
// Resizing within that capacity only changes the sizes, so the per-sample path never allocates.
constexpr int circuitCapacity = 28;

using CircuitMatrix =
    Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, circuitCapacity, circuitCapacity>;
using CircuitVector = Eigen::Matrix<float, Eigen::Dynamic, 1, Eigen::ColMajor, circuitCapacity, 1>;

// The same capacity in double precision, for what the derivation keeps unrounded.
using ExactMatrix =
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, circuitCapacity, circuitCapacity>;
using ExactVector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, circuitCapacity, 1>;
