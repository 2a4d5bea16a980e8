/*
 * Builds the five demo feed documents, their deliberately awkward variants and a set of scripted
 * replies, and puts the demo set on a test server. The texts are constants: pick() selects one by
 * the Feed's number, and demo_document() passes it through dated(), which turns placeholders into
 * real dates. mount() joins the results with route() and adds the tracks, read from disk or
 * replaced by a short text. The helpers in documents and faults register nothing themselves, so a
 * test routes what they return, after mount() when it means to replace a demo document.
 */
#include "testkit/feeds.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace testkit::feeds {

namespace {

namespace handlers = launcher_lib::testing::handlers;
using launcher_lib::testing::Reply;

// moved() takes the front of this list for its own headers, so the list must not be empty and the
// content type must stay first.
const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// The demo documents, written the way a site's publishing tool would. Their
// dates follow the day they are made for (see dated()): "@JOUR-N@" is the
// day N days before, "@FIN-MOIS@" the last second of its month (UTC),
// "@FIN-BONUS@" the end of the bonus (kBonusDays later, 23:59:59 in Paris in
// winter) and "@JOUR-BONUS@" that day in French ("10 janvier").
constexpr std::string_view kNews = R"({
  "nouvelles": [
    {"date": "@JOUR-1@", "titre": "La 0.9 arrive avec l'hiver",
     "texte": "Les Marais gelés ouvrent leurs portes : trois nouveaux donjons, une monture des neiges et un équilibrage des archers. Le serveur redémarre jeudi à 6 h pour l'installation.",
     "etiquette": "Mise à jour"},
    {"date": "@JOUR-7@", "titre": "Veillée du solstice",
     "texte": "Rendez-vous sur la place d'Astrelune samedi à 21 h : concours de lanternes, quêtes de saison et un familier pour chaque participant.",
     "etiquette": "Événement"},
    {"date": "@JOUR-13@", "titre": "Maintenance terminée",
     "texte": "Merci de votre patience. Les files d'attente de connexion sont de retour à la normale.",
     "etiquette": ""},
    {"date": "@JOUR-21@", "titre": "Tournoi des guildes : les inscriptions sont ouvertes",
     "texte": "Formez une équipe de cinq et inscrivez-la depuis la page de votre guilde avant le 20 décembre.",
     "etiquette": "Compétition"},
    {"date": "@JOUR-29@", "titre": "Le lanceur 0.4 est disponible",
     "texte": "Il vérifie vos fichiers plus vite, joue la musique du site et garde votre dossier d'installation d'une version à l'autre."},
    {"date": "@JOUR-35@", "titre": "Retour sur la saison d'automne",
     "texte": "Plus de 40 000 quêtes accomplies et 312 guildes classées : bravo à toutes et à tous !",
     "etiquette": "Communauté"},
    {"date": "@JOUR-46@", "titre": "Nouvelle charte de modération",
     "texte": "La charte a été simplifiée ; elle est lisible depuis votre compte."}
  ]
}
)";

// The file names repeat kTracks, from which mount() makes the audio routes; a track renamed in one
// place must be renamed in the other.
constexpr std::string_view kPlaylist = R"({
  "musiques": [
    {"titre": "Aube sur Avorane", "fichier": "aube-sur-avorane.ogg"},
    {"titre": "Marche des éclats", "fichier": "marche-des-eclats.ogg"},
    {"titre": "Veille au phare", "fichier": "veille-au-phare.ogg"}
  ]
}
)";

// The bonus end stands without quotes because dated() puts a number there. Until then this text is
// not valid JSON. The first pack has no bonus_eclats, so the optional field is shown both present
// and absent.
constexpr std::string_view kShop = R"({
  "open": true,
  "bonus": {
    "name": "Fêtes de fin d'année",
    "percent": 20,
    "ends_at": @FIN-BONUS@,
    "pioneers": false,
    "details": "20 % d'éclats en plus sur chaque pack jusqu'au @JOUR-BONUS@."
  },
  "packs": [
    {"pack": "bourse", "eclats": 500, "price_cents": 499},
    {"pack": "coffre", "eclats": 1100, "price_cents": 999, "bonus_eclats": 100},
    {"pack": "tresor", "eclats": 2400, "price_cents": 1999, "bonus_eclats": 400}
  ]
}
)";

// Levels run from highest to lowest and guilds by falling experience, not by members: the second
// guild has 61 members, the first 48.
constexpr std::string_view kWorld = R"({
  "online": 1287,
  "levels": [
    {"name": "Ysaline", "breed": 3, "level": 200},
    {"name": "Korrigan", "breed": 7, "level": 199},
    {"name": "Maëlle", "breed": 1, "level": 198},
    {"name": "Tiburce", "breed": 5, "level": 196},
    {"name": "Aldebert", "breed": 2, "level": 193},
    {"name": "Nox", "breed": 8, "level": 190},
    {"name": "Perrine", "breed": 4, "level": 188},
    {"name": "Oswin", "breed": 6, "level": 185},
    {"name": "Liane", "breed": 3, "level": 181},
    {"name": "Gaspard", "breed": 1, "level": 179}
  ],
  "guilds": [
    {"name": "Les Veilleurs du Phare", "members": 48, "experience": 981234567},
    {"name": "Ordre d'Astrelune", "members": 61, "experience": 874002113},
    {"name": "Compagnie des Marais", "members": 35, "experience": 612988400},
    {"name": "Lames d'Ambre", "members": 22, "experience": 407551902},
    {"name": "Les Éclaireurs", "members": 17, "experience": 156730021}
  ]
}
)";

// A voter without a name appears in two forms, as a null name in this_month and as a missing key
// in all_time; both also lack breed and level.
constexpr std::string_view kVoters = R"({
  "month_ends_at": @FIN-MOIS@,
  "this_month": [
    {"rank": 1, "name": "Ysaline", "breed": 3, "level": 200, "votes": 62},
    {"rank": 2, "name": "Oswin", "breed": 6, "level": 185, "votes": 58},
    {"rank": 3, "name": null, "votes": 51},
    {"rank": 4, "name": "Perrine", "breed": 4, "level": 188, "votes": 47},
    {"rank": 5, "name": "Tiburce", "breed": 5, "level": 196, "votes": 40}
  ],
  "all_time": [
    {"rank": 1, "name": "Korrigan", "breed": 7, "level": 199, "votes": 1204},
    {"rank": 2, "name": "Ysaline", "breed": 3, "level": 200, "votes": 1187},
    {"rank": 3, "name": "Gaspard", "breed": 1, "level": 179, "votes": 950},
    {"rank": 4, "votes": 731}
  ]
}
)";

// The outer array stands for the document and its one element for the news list; each record then
// gives its values by position. The second record stops after the text, leaving out the label. The
// dates are literal, because array_form() does not go through dated().
constexpr std::string_view kNewsArrays = R"([[
  ["2026-12-30", "La 0.9 arrive avec l'hiver", "Trois nouveaux donjons.", "Mise à jour"],
  ["2026-12-24", "Veillée du solstice", ""]
]])";

constexpr std::string_view kPlaylistArrays = R"([[
  ["Aube sur Avorane", "aube-sur-avorane.ogg"],
  ["Marche des éclats", "marche-des-eclats.ogg"]
]])";

// Positions follow the keys of kShop: open, bonus, packs. The null holds the place of the bonus
// end, and the fields after it are left off.
constexpr std::string_view kShopArrays = R"([true,
  ["Fêtes de fin d'année", 20, null],
  [["bourse", 500, 499], ["coffre", 1100, 999, 100]]
])";

// The guild rows shrink from three values to two to one, so trailing fields go missing one at a
// time.
constexpr std::string_view kWorldArrays = R"([1287,
  [["Ysaline", 3, 200], ["Korrigan", 7, 199]],
  [["Les Veilleurs du Phare", 48, 981234567], ["Ordre d'Astrelune", 61], ["Lames d'Ambre"]]
])";

// The nulls keep the places of name, breed and level, so that 51 still falls in the fifth place,
// where votes belongs.
constexpr std::string_view kVotersArrays = R"([1798761599,
  [[1, "Ysaline", 3, 200, 62], [2, null, null, null, 51]],
  [[1, "Korrigan", 7, 199, 1204]]
])";

// In these five documents one key of a list entry comes twice with two different values, so a
// reader that kept the first could be told from one that kept the last.
constexpr std::string_view kNewsDuplicate =
    R"({"nouvelles": [{"date": "2026-12-30", "titre": "Une", "titre": "Deux", "texte": ""}]})";
constexpr std::string_view kPlaylistDuplicate = R"({"musiques": [{"titre": "Aube", "fichier": "a.ogg", "fichier": "b.ogg"}]})";
constexpr std::string_view kShopDuplicate =
    R"({"open": true, "packs": [{"pack": "bourse", "eclats": 500, "eclats": 600, "price_cents": 499}]})";
constexpr std::string_view kWorldDuplicate = R"({"levels": [{"name": "Nox", "level": 3, "level": 4}]})";
constexpr std::string_view kVotersDuplicate = R"({"this_month": [{"rank": 1, "rank": 2, "votes": 3}]})";

// Each entry that breaks a rule says which in its own text.
constexpr std::string_view kNewsBreakers = R"({"nouvelles": [
  {"date": "2026-12-30", "titre": "Gardée", "texte": "premier"},
  {"date": "2026-1-05", "titre": "mois d'un chiffre", "texte": ""},
  {"date": " 2026-12-05", "titre": "espace devant", "texte": ""},
  {"date": "2026/12/05", "titre": "barres obliques", "texte": ""},
  {"date": "20261205", "titre": "sans tirets", "texte": ""},
  {"date": "2026-12-05", "titre": " \u00a0\u3000 ", "texte": "titre blanc"},
  {"date": "2026-13-45", "titre": "forme juste", "texte": "mois 13", "etiquette": "  "},
  {"date": "2026-12-01", "titre": "\u0001", "texte": "titre de contrôle", "etiquette": "Note"}
]})";

// In a raw literal both backslashes of a\\piste.ogg reach the JSON text, where they are the escape
// for a single one.
constexpr std::string_view kPlaylistBreakers = R"({"musiques": [
  {"titre": "Gardée", "fichier": "gardee.ogg"},
  {"titre": "majuscule", "fichier": "Piste.ogg"},
  {"titre": "extension en majuscules", "fichier": "piste.OGG"},
  {"titre": "espace", "fichier": "ma piste.ogg"},
  {"titre": "barre", "fichier": "../piste.ogg"},
  {"titre": "contre-barre", "fichier": "a\\piste.ogg"},
  {"titre": "accent", "fichier": "éclat.ogg"},
  {"titre": "pour cent", "fichier": "a%20b.ogg"},
  {"titre": "point devant", "fichier": ".cachee.ogg"},
  {"titre": "autre extension", "fichier": "piste.wav"},
  {"titre": "sans point", "fichier": "pisteogg"},
  {"titre": "   ", "fichier": "titre-blanc.ogg"},
  {"titre": "points doubles", "fichier": "deux..points.opus"}
]})";

// The entries with an odd pack name repeat the 500 and 499 of the first, good one, so the name
// alone sets them apart. The sans-eclats and gratuit entries have a plain name and one number at
// zero.
constexpr std::string_view kShopBreakers = R"({"open": true, "bonus": {"name": "   ", "percent": 10}, "packs": [
  {"pack": "bourse", "eclats": 500, "price_cents": 499},
  {"pack": "Bourse", "eclats": 500, "price_cents": 499},
  {"pack": "la bourse", "eclats": 500, "price_cents": 499},
  {"pack": "la_bourse", "eclats": 500, "price_cents": 499},
  {"pack": "trésor", "eclats": 500, "price_cents": 499},
  {"pack": "", "eclats": 500, "price_cents": 499},
  {"pack": "sans-eclats", "eclats": 0, "price_cents": 499},
  {"pack": "gratuit", "eclats": 500, "price_cents": 0},
  {"pack": "coffre-2", "eclats": 1100, "price_cents": 999, "bonus_eclats": 0}
]})";

constexpr std::string_view kWorldBreakers = R"({"levels": [
  {"name": "Ysaline", "level": 200},
  {"name": "   ", "breed": 1, "level": 199},
  {"name": "\u0001", "breed": 2, "level": 150}
], "guilds": [
  {"name": ""},
  {"name": "Les Éclaireurs"}
]})";

// The negative month end and rank 0 lie below the values used in the demo document. A blank name
// and a missing name both come with a breed and a level here, unlike the nameless voters of
// kVoters.
constexpr std::string_view kVotersBreakers = R"({"month_ends_at": -5, "this_month": [
  {"rank": 0, "name": "sans rang", "votes": 9},
  {"rank": 3, "name": "   ", "breed": 1, "level": 20, "votes": 0},
  {"rank": 4, "breed": 7, "level": 120, "votes": 5}
]})";

// Uses the enumerator's number as an unchecked index: Feed::Shop is 2, so kDemo gives kShop. The
// table must have an entry for every Feed.
template <class Table>
std::string pick(Feed feed, const Table& table) {
  return std::string(table[static_cast<std::size_t>(feed)]);
}

// The order here and in the three tables below must be that of the Feed enumerators. The size is
// fixed at five, so an entry left out would compile and become an empty document.
constexpr std::array<std::string_view, 5> kDemo = {kNews, kPlaylist, kShop, kWorld, kVoters};
constexpr std::array<std::string_view, 5> kArrays = {kNewsArrays, kPlaylistArrays, kShopArrays, kWorldArrays, kVotersArrays};
constexpr std::array<std::string_view, 5> kDuplicates = {kNewsDuplicate, kPlaylistDuplicate, kShopDuplicate, kWorldDuplicate,
                                                         kVotersDuplicate};
constexpr std::array<std::string_view, 5> kBreakers = {kNewsBreakers, kPlaylistBreakers, kShopBreakers, kWorldBreakers,
                                                       kVotersBreakers};

// A file that cannot be opened gives the same empty string as an empty file; mount() handles both
// alike.
std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the audio bytes as they are on systems that translate line endings.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::filesystem::path built_tracks() {
#ifdef STAND_IN_TRACKS_DIR
  // The macro comes from the build and must expand to something a path can be made from, such as a
  // quoted string.
  return STAND_IN_TRACKS_DIR;
#else
  // With an empty path in Options::media, mount() does not touch the disk.
  return {};
#endif
}

// News and playlist hang under the site's prefix, the other three under the API's: with api set to
// "/v1", the world document is at "/v1/api/monde". The prefix is joined as given, so a trailing
// slash would be doubled.
std::string route(Feed feed, const Bases& bases) {
  switch (feed) {
    case Feed::News: return bases.site + "/nouvelles.json";
    case Feed::Playlist: return bases.site + "/musique.json";
    case Feed::Shop: return bases.api + "/api/eclats/packs";
    case Feed::World: return bases.api + "/api/monde";
    case Feed::Voters: return bases.api + "/api/votes/classement";
  }
  // Reached when the value is none of the enumerators; the switch has no default, so compilers can
  // warn about a new Feed left out above.
  return {};
}

// Works on its own copy of the document, replacing the named placeholders first and the numbered
// days last. A text without placeholders, such as the playlist, comes back unchanged.
std::string dated(std::string document, std::chrono::sys_days day) {
  using namespace std::chrono;
  const auto epoch = [](sys_seconds at) { return std::to_string(at.time_since_epoch().count()); };
  const auto replace = [&](std::string_view token, const std::string& text) {
    // The search restarts from the beginning after each replacement, so the new text must not
    // contain the token, or the loop would not end.
    for (std::size_t at; (at = document.find(token)) != std::string::npos;) document.replace(at, token.size(), text);
  };
  static constexpr std::array<std::string_view, 12> kMonths = {
      "janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre", "décembre"};
  const sys_days bonus_day = day + days(kBonusDays);
  const year_month_day bonus{bonus_day};
  const unsigned bonus_date = static_cast<unsigned>(bonus.day());
  // Must come before the loop over "@JOUR-" below, which would match this token too and make
  // std::stoi throw on "BONUS". French writes the first of a month as "1er": a day of 2026-12-22
  // gives "1er janvier", as the ten days run into the next year.
  replace("@JOUR-BONUS@", (bonus_date == 1 ? std::string("1er") : std::to_string(bonus_date)) + " " +
                              std::string(kMonths[static_cast<unsigned>(bonus.month()) - 1]));
  // Paris is one hour ahead of UTC in winter, hence 22 and not 23. For 2026-12-31 the bonus day is
  // 2027-01-10 and the result 1799621999.
  replace("@FIN-BONUS@", epoch(bonus_day + hours(22) + minutes(59) + seconds(59)));
  const year_month_day today{day};
  // The calendar's last finds the month's length, leap years included. For 2026-12-31 the line
  // below yields 1798761599, the same number that opens kVotersArrays.
  const sys_days month_end{today.year() / today.month() / last};
  replace("@FIN-MOIS@", epoch(month_end + hours(23) + minutes(59) + seconds(59)));
  for (std::size_t at; (at = document.find("@JOUR-")) != std::string::npos;) {
    const std::size_t end = document.find('@', at + 1);
    // Takes the digits between the six characters of "@JOUR-" and the closing "@": in "@JOUR-13@"
    // that is "13", which for 2026-12-31 gives 2026-12-18. A placeholder without a number would
    // make std::stoi throw.
    const int back = std::stoi(document.substr(at + 6, end - at - 6));
    const year_month_day date{day - days(back)};
    // A date with a four-digit year takes ten characters and the ending zero, which fits in
    // sixteen.
    char iso[16];
    std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    // The length counts the closing "@" as well, so nothing of the placeholder stays behind.
    document.replace(at, end + 1 - at, iso);
  }
  return document;
}

std::string demo_document(Feed feed, std::chrono::sys_days day) { return dated(pick(feed, kDemo), day); }

void mount(TestServer& server, const Options& options) {
  // The feeds are listed by hand, so a new enumerator needs an entry here to be served.
  for (const Feed feed : {Feed::News, Feed::Playlist, Feed::Shop, Feed::World, Feed::Voters})
    server.route(route(feed, options.bases), faults::document(demo_document(feed, options.day)));
  for (const std::string_view track : kTracks) {
    std::string bytes;
    if (!options.media.empty()) bytes = read_file(options.media / track);
    // The track's name in the text keeps the substitutes different from one another. They still go
    // out as audio/ogg, so a client meets the bad content only when it decodes it.
    if (bytes.empty()) bytes = "stand-in audio: " + std::string(track);
    server.route(options.bases.site + "/media/musique/" + std::string(track), handlers::content(std::move(bytes), "audio/ogg"));
  }
}

namespace documents {

std::string array_form(Feed feed) { return pick(feed, kArrays); }
std::string duplicate_key(Feed feed) { return pick(feed, kDuplicates); }
std::string rule_breakers(Feed feed) { return pick(feed, kBreakers); }

std::string padded(std::string document, std::size_t size) {
  // Checked first because the subtraction below is unsigned and would wrap to a huge count. A
  // document of 10 bytes padded to 16 gains 6 spaces; equal sizes add none. Sizes are in bytes, so
  // an accented letter in UTF-8 counts for two.
  if (document.size() > size) throw std::invalid_argument("document longer than the padded size");
  document.append(size - document.size(), ' ');
  return document;
}

}  // namespace documents

namespace faults {

Handler document(std::string body) { return handlers::reply(Reply{200, kJson, std::move(body)}); }

// The qualified name is needed, as the parameter document hides the function. A document that is
// too long throws here, while the handler is being made, and not later during a request.
Handler sized(std::string document, std::size_t size) { return faults::document(documents::padded(std::move(document), size)); }

Handler no_content() {
  // No Content-Length: a 204 has no body to measure.
  return [](launcher_lib::testing::Exchange& exchange) -> boost::asio::awaitable<void> {
    // Named first: g++ 12 may destroy a braced temporary of a co_await expression twice.
    const std::string head = launcher_lib::testing::head_text(204, {}, -1);
    // The string lives in the coroutine's frame, so it stays valid while the write is suspended.
    co_await exchange.write(head);
  };
}

Handler moved(std::string location, std::string body) {
  return handlers::reply(Reply{301, {{"Location", std::move(location)}, kJson.front()}, std::move(body)});
}

Handler html_error() {
  return handlers::reply(Reply{500,
                               {{"Content-Type", "text/html; charset=utf-8"}},
                               "<!DOCTYPE html>\n<html><head><title>Erreur 500</title></head>"
                               "<body><h1>Le site est en maintenance</h1></body></html>\n"});
}

Handler stalled(std::string body) {
  // Measured before the body is moved: arguments are evaluated in no fixed order, so taking the
  // size inside the call could read a string already emptied. An odd length rounds down, 9 bytes
  // giving 4.
  const std::size_t half = body.size() / 2;
  return handlers::stall_body(Reply{200, kJson, std::move(body)}, half);
}

}  // namespace faults

}  // namespace testkit::feeds
