/* qxPortTool: tells the Ethernet port driver of the target how to queue and
   schedule packets, by writing one control line to the driver's /proc entry.
   Plain C on purpose: on the target it links against the C library alone. */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The control entry is fixed when the tool is built; nothing at run time may
   point the write at another file. Directory and name stay apart because the
   open-failure message prints them with a slash between them. */
#ifndef QX_PROC_DIR
#define QX_PROC_DIR "/proc/net/"
#endif
#ifndef QX_PROC_FILE
#define QX_PROC_FILE "qx_eth_tool"
#endif

#define MAX_Q 8          /* highest queue accepted; 8 is the "special" queue */
#define MAX_Q_SHOWN 7    /* the limit the message names, as the usage text does for most commands */
#define MAX_PORT 2

int command;
int port;
int q;
int direct;
int policy;
int packett;
int status;
int weight;
int mac[6];

static const char usage_text[] =
  "Usage: \t\t\t\t\t\t\t\t\t\t\n"
  " qxPortTool -h\t\t\t\t\t\t\t\t\t\n"
  "   Display this help.\t\t\t\t\t\t\t\t\t\n"
  "\t\t\t\t\t\t\t\t\t\t\t\n"
  " qxPortTool <option> <Port No>\t\t\t\t\t\t\t\n"
  "   OPTIONS:\t\t\t\t\t\t\t\t\t\t\n"
  "   -srq <0..8> <bpdu|arp|tcp|udp>      Set Rx q number for different packet types. \t\n"
  "                                       q number 8 means no special treatment.\t\t\n"
  "\t\t\t\t\tq number 8 for Arp means drop.\t\t\t\n"
  "   -sq  <0..8> <Rx|Tx> <%2x:%2x:%2x:%2x:%2x:%2x>  \t\t\t\t\n"
  "                                       Set Rx q number for a group of Multicast MACs,\t\n"
  "                                       Or set Tx q number for a unicast address. \t\n"
  "                                       q number 8 indicate delete entry.\t\t\n"
  "   -srp                 <WRR|FIXED>    Set the Rx Policy to WRR or Fixed \t\t\n"
  "   -srqw <0..7> <quota>                Set quota(hex) for RXQ (packet resolution)  \t\n"
  "   -stp  <0..7> <quota> <WRR|FIXED>    Set the Tx Policy to WRR or Fixed               \n"
  "                                       And set quota(hex) for TXQ (256 Bytes resolution)\n"
  "\t\t\t\t\t\t\t\t\t\t\t\n"
  " qxPortTool -St <option> <Port No>\t\t\t\t\t\t\t\n"
  "   Display different status information of the port through the kernel printk.\t\t\n"
  "   OPTIONS:\t\t\t\t\t\t\t\t\t\t\n"
  "   p                                   Display General port information.\t\t\n"
  "   q   <0..7>                          Display specific q information.\t\t\t\n"
  "   rxp                                 Display Rx Policy information.\t\t\t\n"
  "   txp                                 Display Tx Policy information.\t\t\t\n"
  "   cntrs                               Display the HW MIB counters\t\t\t\n"
  "   regs                                Display a dump of the giga registers\t\t\n"
  "   statis                              Display port statistics information. \t\t\n\n";

static void show_usage(int rc)
{
  fputs(usage_text, stderr);
  exit(rc);
}

/* The value of one hexadecimal digit, or -1 for any other character. */
static int hex_digit_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

/* Reads a hexadecimal number the way "%x" does (blanks, a sign, an optional
   0x prefix, then digits up to the first other character), but without the
   undefined behaviour of an overflowing conversion. Returns 0 when no digit
   was found, 1 with *value set, or -1 when the number needs more than 32 bits.
   A minus sign negates modulo 2^32, as a 32-bit conversion would. */
static int read_hex(const char *text, unsigned int *value)
{
  const char *p = text;
  int negative = 0;
  unsigned long long magnitude;

  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    p++;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    p++;
  }
  /* strtoull would accept a second sign or more blanks here; "%x" does not. */
  if (hex_digit_value(*p) < 0)
    return 0;
  errno = 0;
  magnitude = strtoull(p, NULL, 16);
  if (errno == ERANGE || magnitude > 0xffffffffULL)
    return -1;
  *value = negative ? 0u - (unsigned int)magnitude : (unsigned int)magnitude;
  return 1;
}

static void parse_q(const char *text)
{
  unsigned int value;

  if (read_hex(text, &value) != 1 || value > MAX_Q) {
    fprintf(stderr, "Illegal q number, max q supported is %d.\n", MAX_Q_SHOWN);
    exit(-1);
  }
  q = (int)value;
}

static void parse_port(const char *text)
{
  unsigned int value;

  if (read_hex(text, &value) != 1 || value > MAX_PORT) {
    fprintf(stderr, "Illegal port number, max port supported is %d.\n", MAX_PORT);
    exit(-1);
  }
  port = (int)value;
}

static void parse_weight(const char *text)
{
  unsigned int value;

  /* A weight that does not fit the driver's 32-bit field is refused rather
     than written as some other number. */
  if (read_hex(text, &value) != 1) {
    fprintf(stderr, "Illegall weight, weight should be hex.\n");
    exit(-1);
  }
  weight = (int)value;
}

/* A MAC address is six fields of one or two hex digits separated by ':' and
   nothing else. A field is never cut short: "256" is refused, not read as 25
   with the 6 dropped, and neither blanks nor signs nor trailing text pass. */
static int read_mac(const char *text, int bytes[6])
{
  const char *p = text;
  int i;

  for (i = 0; i < 6; i++) {
    int high;
    int low;

    if (i > 0 && *p++ != ':')
      return 0;
    high = hex_digit_value(p[0]);
    if (high < 0)
      return 0;
    low = hex_digit_value(p[1]);
    if (low < 0) {
      bytes[i] = high;
      p += 1;
    } else {
      bytes[i] = high * 16 + low;
      p += 2;
    }
  }
  return *p == '\0';
}

static void parse_mac(const char *text)
{
  int bytes[6];
  int i;

  if (!read_mac(text, bytes)) {
    fprintf(stderr,
            "Illegall MAC address, MAC adrdess should be %%2x:%%2x:%%2x:%%2x:%%2x:%%2x.\n");
    exit(-1);
  }
  for (i = 0; i < 6; i++)
    mac[i] = bytes[i];
}

static void parse_pt(const char *text)
{
  if (strcmp(text, "bpdu") == 0)
    packett = 0;
  else if (strcmp(text, "arp") == 0)
    packett = 1;
  else if (strcmp(text, "tcp") == 0)
    packett = 2;
  else if (strcmp(text, "udp") == 0)
    packett = 3;
  else {
    fprintf(stderr, "Illegall packet type, packet type should be bpdu/arp/tcp/udp. \n");
    exit(-1);
  }
}

static void parse_direction(const char *text)
{
  if (strcmp(text, "Rx") == 0)
    direct = 0;
  else if (strcmp(text, "Tx") == 0)
    direct = 1;
  else {
    fprintf(stderr, "Illegall direction, direction can be Rx or Tx.\n");
    exit(-1);
  }
}

static void parse_policy(const char *text)
{
  if (strcmp(text, "WRR") == 0)
    policy = 0;
  else if (strcmp(text, "FIXED") == 0)
    policy = 1;
  else {
    fprintf(stderr, "Illegall policy, policy can be WRR or Fixed.\n");
    exit(-1);
  }
}

static void parse_status(const char *text)
{
  if (strcmp(text, "p") == 0)
    status = 0;
  else if (strcmp(text, "q") == 0)
    status = 1;
  else if (strcmp(text, "rxp") == 0)
    status = 2;
  else if (strcmp(text, "txp") == 0)
    status = 3;
  else if (strcmp(text, "cntrs") == 0)
    status = 5;
  else if (strcmp(text, "regs") == 0)
    status = 4;
  else if (strcmp(text, "statis") == 0)
    status = 6;
  else {
    /* The number shown is the selector as it stood before this word. */
    fprintf(stderr, "Illegall ststus %d.\n", status);
    exit(-1);
  }
}

static void parse_cmdline(int argc, char **argv)
{
  const char *option;

  if (argc <= 1)
    show_usage(1);
  option = argv[1];
  if (strcmp(option, "-h") == 0) {
    show_usage(0);
  } else if (strcmp(option, "-srq") == 0) {
    command = 0;
    if (argc != 5)
      show_usage(1);
    parse_q(argv[2]);
    parse_pt(argv[3]);
    parse_port(argv[4]);
  } else if (strcmp(option, "-sq") == 0) {
    command = 1;
    if (argc != 6)
      show_usage(1);
    parse_q(argv[2]);
    parse_direction(argv[3]);
    parse_mac(argv[4]);
    parse_port(argv[5]);
  } else if (strcmp(option, "-srp") == 0) {
    command = 2;
    if (argc != 4)
      show_usage(1);
    parse_policy(argv[2]);
    parse_port(argv[3]);
  } else if (strcmp(option, "-srqw") == 0) {
    command = 3;
    if (argc != 5)
      show_usage(1);
    parse_q(argv[2]);
    parse_weight(argv[3]);
    parse_port(argv[4]);
  } else if (strcmp(option, "-stp") == 0) {
    command = 4;
    if (argc != 6)
      show_usage(1);
    parse_q(argv[2]);
    parse_weight(argv[3]);
    parse_policy(argv[4]);
    parse_port(argv[5]);
  } else if (strcmp(option, "-St") == 0) {
    command = 5;
    if (argc < 4)
      show_usage(1);
    parse_status(argv[2]);
    if (status == 1) {
      if (argc != 5)
        show_usage(1);
      parse_q(argv[3]);
      parse_port(argv[4]);
    } else {
      if (argc != 4)
        show_usage(1);
      parse_port(argv[3]);
    }
  } else {
    show_usage(1);
  }
}

/* The driver parses this line field by field; its layout is the interface. */
static int procit(void)
{
  FILE *control = fopen(QX_PROC_DIR QX_PROC_FILE, "w");
  int written;

  if (control == NULL) {
    printf("Eror opening file %s/%s\n", QX_PROC_DIR, QX_PROC_FILE);
    exit(-1);
  }
  written = fprintf(control, "%2x %2x %2x %2x %2x %2x %2x %2x:%2x:%2x:%2x:%2x:%2x %x",
                    (unsigned int)command, (unsigned int)port, (unsigned int)q,
                    (unsigned int)direct, (unsigned int)policy, (unsigned int)packett,
                    (unsigned int)status, (unsigned int)mac[0], (unsigned int)mac[1],
                    (unsigned int)mac[2], (unsigned int)mac[3], (unsigned int)mac[4],
                    (unsigned int)mac[5], (unsigned int)weight);
  /* The driver refuses a line it cannot take at write time, which a buffered
     stream reports only when it is closed: check both. */
  if (written < 0) {
    int error = errno;
    fclose(control);
    fprintf(stderr, "Error writing file %s%s: %s\n", QX_PROC_DIR, QX_PROC_FILE, strerror(error));
    exit(-1);
  }
  if (fclose(control) != 0) {
    fprintf(stderr, "Error writing file %s%s: %s\n", QX_PROC_DIR, QX_PROC_FILE, strerror(errno));
    exit(-1);
  }
  return 0;
}

int main(int argc, char **argv)
{
  parse_cmdline(argc, argv);
  return procit();
}
