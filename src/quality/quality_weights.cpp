#include "quality/quality_weights.h"

namespace revad {

// Indexed as QualityScore's inputs: foreground, offCentre, coherence, certain,
// log(1 + contrast), clarity, periodAgreement, orientAgreement, minutiae / 50,
// minutiaQuality / 15, imageScore / 100.
const QualityModel kQualityModel = {
    {0.76776, 0.0303955, 0.613559, 0.736388, 3.69857, 0.503309, 0.934036, 0.994421, 0.635821, 0.892434, 0.81925},
    {0.100957, 0.0358698, 0.121719, 0.234775, 0.486916, 0.129117, 0.0282621, 0.00407389, 0.183082, 0.0578145, 0.0835067},
    {-0.158357, -0.0913354, -0.207056, 0.132285, -0.0721719, 0.495266, 0.0420243, 0.0346966, 0.520992, 0.545249, 0.044977},
    2.55493,
};

}  // namespace revad
