/*
 * Makes the accounts of a class's broker and writes the files that Mosquitto starts from.
 * make_room fills a Room in memory only; write_room turns it into four files in one directory,
 * with acl_text giving the access list. The password file is first written in clear, then hashed
 * in place by a child process, so that step comes last. Errors travel back as text, and an empty
 * string means success.
 */
#include "class/room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "class/message.h"

namespace dravilo::classroom {

namespace {

std::string random_password() {
  // Leaves out l, o, I, O, 0 and 1, which are easily confused when copied by hand. There is no
  // colon either, which would break the account:password lines.
  static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char raw[14] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::read(fd, raw, sizeof raw) != ssize_t(sizeof raw)) std::memset(raw, 0, sizeof raw);
    ::close(fd);
  }
  std::string p;
  // The -1 skips the string's closing null: 56 characters remain, so a byte of 60 gives index 4,
  // an 'e'.
  for (unsigned char c : raw) p += alphabet[c % (sizeof alphabet - 1)];
  return p;
}

bool write_private(const std::string& path, const std::string& text) {
  // The mode given here counts only for a new file, hence the fchmod after it for one that exists.
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  return ::close(fd) == 0 && ok;
}

// Runs mosquitto_passwd -U on `file` (hashes its clear passwords in place).
std::string hash_passwords(const std::string& file) {
  const pid_t pid = fork();
  if (pid < 0) return std::strerror(errno);
  if (pid == 0) {
    // No shell is involved, so spaces in the path need no quoting.
    execlp("mosquitto_passwd", "mosquitto_passwd", "-U", file.c_str(), static_cast<char*>(nullptr));
    // Reached only if execlp failed. _exit leaves alone the stdio buffers and exit handlers copied
    // from the parent, which reads 127 as a missing program.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait; without the retry, status would be read before the child had
  // ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return "mosquitto_passwd introuvable (paquet mosquitto)";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "mosquitto_passwd a échoué";
  return "";
}

}  // namespace

Room make_room(const std::string& cls, int stations, int port) {
  Room r;
  r.cls = cls;
  r.port = port;
  r.teacher_password = random_password();
  r.station_password = random_password();
  // Numbered from 1: three stations give poste1, poste2 and poste3.
  for (int i = 1; i <= stations; ++i) r.stations.push_back("poste" + std::to_string(i));
  return r;
}

std::string acl_text(const Room& room) {
  const std::string root = topic_root(room.cls);
  std::ostringstream o;
  o << "# Access list of the class " << room.cls << ", written by dravilo-classe.\n"
    << "# The teacher reads the whole class; each station writes only under\n"
    << "# its own account's topics (%u is the account) and reads nothing.\n"
    << "user " << room.teacher << "\n"
    << "topic read " << root << "/#\n\n"
    << "pattern write " << root << "/%u/#\n";
  return o.str();
}

std::string write_room(const Room& room, const std::string& dir) {
  // Checked before anything is created, since the name goes into the topics of the access list.
  if (!topic_safe(room.cls)) return "nom de classe invalide : " + room.cls;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + " : " + std::strerror(errno);
  char real[4096];
  // The paths in the configuration must be absolute, or they would depend on the directory the
  // broker is started from. realpath needs an existing directory, so mkdir comes first.
  if (!::realpath(dir.c_str(), real)) return dir + " : " + std::strerror(errno);
  const std::string d = real;
  std::ostringstream conf;
  conf << "# The broker of the class " << room.cls << ", written by dravilo-classe.\n"
       << "# Start it with: mosquitto -c " << d << "/mosquitto.conf\n"
       << (room.broker_user.empty() ? "" : "user " + room.broker_user + "\n")
       << "per_listener_settings false\n"
       << "listener " << room.port << "\n"
       << "allow_anonymous false\n"
       << "password_file " << d << "/passwd\n"
       << "acl_file " << d << "/acl\n"
       << "message_size_limit " << kMaxPayload << "\n"
       << "max_queued_messages 100000\n"
       << "persistence true\n"
       << "persistence_location " << d << "/\n"
       << "autosave_interval 10\n"
       << "# TLS (optional): uncomment and give the broker's certificate and key;\n"
       << "# the stations then name the certificate of the authority in their settings.\n"
       << "#listener 8883\n#certfile " << d << "/broker.crt\n#keyfile " << d << "/broker.key\n";
  std::string passwd = room.teacher + ":" + room.teacher_password + "\n";
  for (const std::string& s : room.stations) passwd += s + ":" + room.station_password + "\n";
  std::ostringstream clear;
  clear << "classe " << room.cls << "\n"
        << "professeur : compte " << room.teacher << ", mot de passe " << room.teacher_password
        << "\n"
        << "postes : comptes poste1 à poste" << room.stations.size() << ", mot de passe "
        << room.station_password << "\n";
  if (!write_private(d + "/mosquitto.conf", conf.str()) || !write_private(d + "/acl", acl_text(room)) ||
      !write_private(d + "/passwd", passwd) || !write_private(d + "/mots-de-passe.txt", clear.str()))
    return d + " : " + std::strerror(errno);
  return hash_passwords(d + "/passwd");
}

}  // namespace dravilo::classroom
