/* main of programs made of Thumb code only, where no call switches instruction sets: writes
   a line and returns 3. (print.c as Thumb code needs a division routine on armv4t and
   armv5te, which these programs do not have.) */
int sys_write(int fd, const void *buffer, int length);
int main(void) {
  static const char line[] = "thumb only\n";
  sys_write(1, line, sizeof line - 1);
  return 3;
}
