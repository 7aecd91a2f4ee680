// Declarations whose mangled labels seed the demangler corpus.
namespace std {
// Mangled labels record a template's name and argument list but not its body, so these std
// templates stay empty. The ABI abbreviates a few of them: allocator is written Sa, so
// std::allocator<int> becomes SaIiE. Renaming one or changing its parameters would change the
// labels the corpus rows were copied from.
template <class T> struct allocator {};
template <class C> struct char_traits {};
template <class C, class T, class A> struct basic_string {};
// The argument list must be exactly this one, because the abbreviation Ss stands for basic_string
// with these three arguments. That is why c08::f(std::string) has the short label _ZN3c081fESs.
typedef basic_string<char, char_traits<char>, allocator<char> > string;
template <class C, class T> struct basic_istream {};
template <class C, class T> struct basic_ostream {};
template <class C, class T> struct basic_iostream {};
// This and the next two typedefs yield the abbreviations Si, So and Sd, seen together in c08::g as
// _ZN3c081gERSiRSoRSd. Each needs char_traits<char> as its second argument to qualify.
typedef basic_istream<char, char_traits<char> > istream;
typedef basic_ostream<char, char_traits<char> > ostream;
typedef basic_iostream<char, char_traits<char> > iostream;
// vector has no abbreviation of its own, so its name is spelled out after St, as in St6vectorIiE.
// With one template parameter the label carries one argument; a defaulted allocator parameter
// would add a second.
template <class T> struct vector { void push_back(const T&); };
}
namespace c01 { void f(bool, char, signed char, unsigned char, short, unsigned short, int, unsigned, long, unsigned long, long long, unsigned long long) {} }
namespace c02 {
#ifdef __SIZEOF_INT128__
// The two 128-bit types mangle to n and o and the ellipsis to z, so this form ends in fdewnoz.
void f(float, double, long double, wchar_t, __int128, unsigned __int128, ...) {}
#else
// On a target without 128-bit integers the same function ends in fdewz. The corpus holds a row for
// each form.
void f(float, double, long double, wchar_t, ...) {}
#endif
}
namespace c03 { void f(const char*, volatile int*, const volatile int&, char* const*) {} }
namespace c04 { void f(void (*)(int)) {} void g(int (&)[10]) {} void h(int (*)[3][4]) {} }
// A stays at global scope because many later declarations use it and their labels spell it as
// plain 1A. Its virtual destructor gives it a vtable, type information and a deleting destructor
// (D0).
struct A { int m; void f(); void g() const; void h() volatile; virtual ~A(); A(); A(int); static int s; int operator()(int); operator int() const; };
namespace c05 { void f(int A::*, void (A::*)(), void (A::*)() const) {} }
// The members are defined outside the class because unused inline members would emit no labels.
// One constructor or destructor in the source can yield several labels, such as C1 and C2 for
// A::A().
void A::f() {} void A::g() const {} void A::h() volatile {} A::~A() {} A::A() {} A::A(int) {} int A::s; int A::operator()(int) { return 0; } A::operator int() const { return 0; }
// Each operator has a two-letter code, while prefix and postfix ++ share pp and differ by
// parameter: ppEv against ppEi. The size type depends on the target, so operator new is nwEm where
// it is unsigned long, and operator new[] is naEj where it is unsigned int.
struct B { B& operator=(const B&); bool operator==(const B&) const; B operator+(const B&) const; B& operator+=(int); bool operator<(const B&) const; void* operator new(__SIZE_TYPE__); void operator delete(void*); void* operator new[](__SIZE_TYPE__); void operator delete[](void*); B& operator++(); B operator++(int); int operator[](int); B* operator->(); bool operator!() const; B operator~() const; B operator-() const; B operator<<(int) const; B& operator>>=(int); B operator,(int) const; bool operator&&(int) const; int operator->*(int) const; };
// Return types are not part of the labels of ordinary functions, so returning B or B& leaves no
// trace: operator+ is _ZNK1BplERKS_, where K after N marks the const member and S_ repeats B.
B& B::operator=(const B&) { return *this; } bool B::operator==(const B&) const { return false; } B B::operator+(const B&) const { return *this; } B& B::operator+=(int) { return *this; } bool B::operator<(const B&) const { return false; } void* B::operator new(__SIZE_TYPE__) { return 0; } void B::operator delete(void*) {} void* B::operator new[](__SIZE_TYPE__) { return 0; } void B::operator delete[](void*) {} B& B::operator++() { return *this; } B B::operator++(int) { return *this; } int B::operator[](int) { return 0; } B* B::operator->() { return this; } bool B::operator!() const { return false; } B B::operator~() const { return *this; } B B::operator-() const { return *this; } B B::operator<<(int) const { return *this; } B& B::operator>>=(int) { return *this; } B B::operator,(int) const { return *this; } bool B::operator&&(int) const { return false; } int B::operator->*(int) const { return 0; }
namespace c06 { template <class T> T f(T) { return T(); } template int f<int>(int); template <int N> void g() {} template void g<5>(); template void g<-3>(); template <unsigned long N> void h() {} template void h<7ul>(); template <bool B> void k() {} template void k<true>(); template void k<false>(); }
namespace c07 { template <class T> struct X { template <class U> void m(U); static int s; }; template <class T> template <class U> void X<T>::m(U) {} template void X<int>::m<char>(char); template <class T> int X<T>::s; template struct X<X<int> >; void f(X<X<int> >) {} }
namespace c08 { void f(std::string) {} void g(std::istream&, std::ostream&, std::iostream&) {} void h(std::allocator<int>, std::vector<int>&) {} }
namespace c09 { int f() { static int guard = f(); struct L { void m() {} }; L().m(); return guard; } }
namespace { void anon() {} }
// anon() has internal linkage, so without a caller in this source it could be dropped and its
// _GLOBAL__N_1 label would be missing. This external function keeps it in use.
void use_anon() { anon(); }
namespace c10 { struct V { virtual void f(); }; struct W : virtual V { void f(); }; void V::f() {} void W::f() {} struct P { virtual void p(); }; struct Q : P, V { void f(); }; void Q::f() {} }
namespace c11 { template <int N> struct I {}; template <int N> void f(I<N + 1>) {} template void f<2>(I<3>); template <int N> void g(I<(N > 1)>) {} template void g<2>(I<1>); }
namespace c12 { template <class T> void f(T, T*, const T&) {} template void f<A>(A, A*, const A&); void g(A, A*, const A&, A**) {} }
namespace c13 { typedef int arr[5]; void f(const arr&) {} void g(int* const volatile) {} void h(int (*(*)(int))(char)) {} }
namespace c14 { bool operator<(const A&, const A&) { return false; } template <class T> bool operator<<(A, T) { return false; } template bool operator<< <int>(A, int); }
// Second batch (its own A).
namespace d01 { int (*f(int))(char) { return 0; } }
namespace d02 { int (A::*g(int))(int) { return 0; } }
namespace d03 { void h(const int (&)[2][3]) {} }
namespace d04 { template <template <class> class T> void t(T<int>) {} template <class X> struct W {}; template void t<W>(W<int>); }
namespace d05 { template <class T> struct S { S(); ~S(); template <class U> S(U); }; template <class T> S<T>::S() {} template <class T> S<T>::~S() {} template <class T> template <class U> S<T>::S(U) {} template struct S<char>; template S<char>::S(int); }
namespace d06 { void v(int volatile* const*, const A* volatile) {} }
namespace d07 { template <class T> T* p(T**, T* const&) { return 0; } template int* p<int>(int**, int* const&); }
namespace d08 { void q(void (*const)(), int A::*const*) {} }
namespace d09 { template <class T, int N> void arr(T (&)[N]) {} template void arr<char, 4>(char (&)[4]); }
namespace d10 { struct B { operator A*() const; template <class T> operator T() const; }; B::operator A*() const { return 0; } template <class T> B::operator T() const { return T(); } template B::operator int() const; }
namespace d11 { void r(unsigned char, signed char, wchar_t*, bool&, long double*) {} }
