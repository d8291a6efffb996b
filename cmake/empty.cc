// SPDX-License-Identifier: BSD-3-Clause
// Gives each library target a source of its own; the code comes from object libraries.
