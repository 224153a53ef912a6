! Solves a small saddle-point system from Fortran, and prints its inertia; then a complex symmetric one.
!
!   [ 2 -1  0  1 ]
!   [-1  2 -1  1 ] x = b
!   [ 0 -1  2  1 ]
!   [ 1  1  1  0 ]
!
! gfortran refuses a file that passes real arrays to one external procedure in one call and complex arrays in
! another ("Type mismatch between actual argument"). The entry has a name for each: vostrel_d takes real values and
! vostrel_z complex ones, and they are the same function.
program saddle_point
  use, intrinsic :: iso_fortran_env, only: int64, real64
  implicit none
  external :: vostrelinit, vostrel_d, vostrel_z

  integer, parameter :: n = 4, mtype = -2, direct = 0, quiet = 0
  ! The upper triangle by rows. The zero on the diagonal must be stored.
  integer :: ia(n + 1) = [1, 4, 7, 9, 10]
  integer :: ja(9) = [1, 2, 4, 2, 3, 4, 3, 4, 4]
  real(real64) :: a(9) = [2, -1, 1, 2, -1, 1, 2, 1, 0]
  real(real64) :: b(n) = [4, 4, 8, 6], expected(n) = [1, 2, 3, 4], x(n)

  integer(int64) :: handle(64)
  integer :: iparam(64), perm(n), error
  real(real64) :: dparam(64)

  call vostrelinit(handle, mtype, direct, iparam, dparam, error)
  iparam(3) = 0   ! as many threads as OpenMP offers
  iparam(11) = 1  ! scale,
  iparam(13) = 2  ! pair each zero on the diagonal with a coupling,
  iparam(21) = 1  ! and let such a pair be a 2x2 pivot

  call run(13)
  print '(a, 4f8.4)', 'x =', x
  print '(i0, a, i0, a)', iparam(22), ' positive and ', iparam(23), ' negative eigenvalues'
  call run(-1)
  if (.not. all(abs(x - expected) < 1e-12_real64)) error stop 'the solution is wrong'

  call solve_complex_symmetric()

contains

  subroutine run(phase)
    integer, intent(in) :: phase
    call vostrel_d(handle, 1, 1, mtype, phase, n, a, ia, ja, perm, 1, iparam, quiet, b, x, error, dparam)
    if (error /= 0) error stop 'vostrel failed'
  end subroutine run

  ! [2+i 1; 1 3] z = [2+2i; 1+3i], of type 6, whose solution is z = [1; i].
  subroutine solve_complex_symmetric()
    integer, parameter :: order = 2, symmetric = 6
    integer :: zia(order + 1) = [1, 3, 4], zja(3) = [1, 2, 2], zperm(order)
    complex(real64) :: za(3), zb(order), z(order)
    integer(int64) :: zhandle(64)

    za = [(2, 1), (1, 0), (3, 0)]
    zb = [(2, 2), (1, 3)]
    call vostrelinit(zhandle, symmetric, direct, iparam, dparam, error)
    iparam(3) = 0
    call vostrel_z(zhandle, 1, 1, symmetric, 13, order, za, zia, zja, zperm, 1, iparam, quiet, zb, z, error, dparam)
    if (error /= 0) error stop 'vostrel failed on complex values'
    call vostrel_z(zhandle, 1, 1, symmetric, -1, order, za, zia, zja, zperm, 1, iparam, quiet, zb, z, error, dparam)
    print '(a, 4f8.4)', 'z =', z
    if (.not. all(abs(z - [(1, 0), (0, 1)]) < 1e-12_real64)) error stop 'the complex solution is wrong'
  end subroutine solve_complex_symmetric

end program saddle_point
