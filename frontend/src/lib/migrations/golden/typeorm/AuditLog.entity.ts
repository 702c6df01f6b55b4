import { Entity, Column, PrimaryGeneratedColumn, PrimaryColumn, Index, ManyToOne, JoinColumn } from 'typeorm';

@Entity('audit_log')
export class AuditLog {
  @Column({ name: 'message', nullable: true })
  message?: string | null;

  @Column({ name: 'logged_on' })
  loggedOn!: Date;

}
