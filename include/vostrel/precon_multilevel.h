/* The methods of multilevel.h as preconditioners: an apply is one cycle from the given x, or from 0 if x is NULL.
 *
 * Each kind has the operations that precon.h describes. The matrix must outlive the object, and if it is small enough
 * to be the coarsest level and diagonal, the setup replaces its zero entries by a tiny perturbation. The arguments of
 * the creates are the fields of aml_hierarchy and aml_param. */
#ifndef VOSTREL_PRECON_MULTILEVEL_H
#define VOSTREL_PRECON_MULTILEVEL_H

#include "vostrel/api.h"
#include "vostrel/multilevel.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* ---- AML, with CORRECTION_AMG and SMOOTHING_NONE ----
 * The state is the hierarchy, whose parameters may be changed before the setup. The plain create has a single level,
 * and so solves exactly. With more levels, choose a smoother or CORRECTION_ML_LU: a coarse correction alone is a
 * singular operator. There is no transposed solve. */
VOSTREL_API extern const struct precon aml_class;
VOSTREL_API struct precon* precon_aml_create(void);
VOSTREL_API struct precon* precon_aml_create_param(unsigned max_levels, unsigned coarse_size, unsigned pre_smooth,
                                                   unsigned pst_smooth, double sparsify_fact);
VOSTREL_API int precon_aml_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_aml(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_aml_free(struct precon* P);

/* ---- AMG ----
 * The state is the hierarchy, and integer[0] is bs. strong_pos is `strength`, and strong_neg is half of it. The plain
 * create has 3 levels, bs 1 and strength 0.5. There is no transposed solve. */
VOSTREL_API extern const struct precon amg_class;
VOSTREL_API struct precon* precon_amg_create(void);
VOSTREL_API struct precon* precon_amg_create_param(unsigned max_levels, unsigned coarse_size, unsigned pre_smooth,
                                                   unsigned pst_smooth, unsigned bs, double strength);
VOSTREL_API int precon_amg_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_amg(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_amg_free(struct precon* P);

/* ---- SMAGGR ----
 * The state points to a pointer to the hierarchy, and integer[0] is bs. The plain create has the defaults of smaggr_new
 * and bs 5. The apply serves as its own transpose. */
VOSTREL_API extern const struct precon smaggr_class;
VOSTREL_API struct precon* precon_smaggr_create(void);
VOSTREL_API struct precon* precon_smaggr_create_param(unsigned bs, unsigned max_levels, unsigned coarse_size,
                                                      unsigned pre_smooth, unsigned pst_smooth, double sparsify_fact,
                                                      double sparsify_base, double omega);
VOSTREL_API int precon_smaggr_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_smaggr_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_smaggr_free(struct precon* P);

VOSTREL_END_C

#endif
