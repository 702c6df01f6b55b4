using Microsoft.EntityFrameworkCore;

namespace YourNamespace.Data
{
    public class AppDbContext : DbContext
    {
        public AppDbContext(DbContextOptions<AppDbContext> options) : base(options)
        {
        }

        public DbSet<OrderItems> OrderItemss { get; set; }
        public DbSet<AuditLog> AuditLogs { get; set; }
        public DbSet<Pairs> Pairss { get; set; }

        protected override void OnModelCreating(ModelBuilder modelBuilder)
        {
            base.OnModelCreating(modelBuilder);
            modelBuilder.Entity<Pairs>().HasKey(e => new { e.A, e.B });
            // Add any additional configuration here
        }
    }
}
