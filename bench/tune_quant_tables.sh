#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Tuning of the quantization tables' band design on the training set; see
# bench/tune_quant_tables.py for what it runs and how it scores. Installs
# the training photos, djpeg and Debian's numpy when missing.
#
#   bench/tune_quant_tables.sh BUILD_DIR WORK_DIR [options of the .py]
set -euo pipefail
source "$(dirname "$0")/bench_packages.sh"
ensure_bench_packages djpeg:libjpeg-turbo-progs python3-numpy:python3-numpy training
exec /usr/bin/python3 "$(dirname "$0")/tune_quant_tables.py" "$@"
