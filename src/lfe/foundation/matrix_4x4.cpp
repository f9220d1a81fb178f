/*
 * Compiles the 4x4 shape, whose inverse uses Eigen's closed form.
 */
#include "lfe/foundation/matrix_impl.h"

namespace LFE {

template class Matrix<float, 4, 4>;

}  // namespace LFE
