/*
 * Compiles the 5x5 shape, whose inverse goes through partial-pivot LU.
 */
#include "lfe/foundation/matrix_impl.h"

namespace LFE {

template class Matrix<float, 5, 5>;

}  // namespace LFE
