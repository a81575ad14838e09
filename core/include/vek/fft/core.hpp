#pragma once

// Everything a program of the core library needs.
#include "vek/configuration.hpp"
#include "vek/detect.hpp"
#include "vek/fft/factory.hpp"
#include "vek/fft/plan.hpp"
#include "vek/fft/types.hpp"
