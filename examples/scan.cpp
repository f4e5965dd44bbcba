/*
 * Reads the table named on the command line by scan and by key, then appends, changes and deletes
 * one record of its own.
 */
#include <quorvin/quorvin.h>
#include <cstdio>
int main(int argc, char** argv) {
  // Declared outside the try block so that it outlives the table, even when an error is thrown.
  quorvin::Engine engine;
  try {
    quorvin::Table t = engine.Open(argv[1]);  // shared; its production index opened
    std::printf("%lld records, %d fields\n", (long long)t.RecordCount(), t.FieldCount());
    double sum = 0;
    for (const quorvin::Record& r : t.Scan())
      if (!r.Deleted()) sum += r.Number("AMOUNT");
    for (const quorvin::Record& r : t.Scan("NAME")) {  // in the order of the tag NAME
      std::printf("first %s\n", r.Text("NAME").c_str());
      break;
    }
    if (auto n = t.Find("NAME", "SMITH")) std::printf("found record %lld\n", (long long)*n);
    // Append's result identifies the new record to Replace, Read and Delete below.
    int64_t added = t.Append({{"NAME", "Zed"}, {"AMOUNT", "1.50"}});
    t.Replace(added, {{"AMOUNT", "2.25"}});
    std::printf("added %lld amount %s\n", (long long)added, t.Read(added).Text("AMOUNT").c_str());
    t.Delete(added);
  } catch (const quorvin::Error& e) {
    std::fprintf(stderr, "error %d: %s\n", e.code(), e.what());
    return 1;
  }
}
