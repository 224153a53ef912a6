! Solves a small saddle-point system from Fortran, and prints its inertia.
!
!   [ 2 -1  0  1 ]
!   [-1  2 -1  1 ] x = b
!   [ 0 -1  2  1 ]
!   [ 1  1  1  0 ]
program saddle_point
  use, intrinsic :: iso_fortran_env, only: int64, real64
  implicit none
  external :: vostrelinit, vostrel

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

contains

  subroutine run(phase)
    integer, intent(in) :: phase
    call vostrel(handle, 1, 1, mtype, phase, n, a, ia, ja, perm, 1, iparam, quiet, b, x, error, dparam)
    if (error /= 0) error stop 'vostrel failed'
  end subroutine run

end program saddle_point
